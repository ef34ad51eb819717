#include "app/Form1.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

// The main window on a desktop scaled to 200 %: what it draws itself is drawn for the screen's
// pixels, not enlarged from a picture of the unscaled size.
class tst_highdpi : public QObject {
    Q_OBJECT
private slots:
    void picturesAreDrawnForTheScreen();
};

void tst_highdpi::picturesAreDrawnForTheScreen()
{
    QTemporaryDir dir;
    FakeSerialControl port;
    RecordingPrompts prompts;
    Form1 form({.port = port, .prompts = prompts, .workDir = QDir(dir.path())});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.devicePixelRatio(), 2.0);
    // The window keeps its size in logical pixels.
    QCOMPARE(form.size(), QSize(945, 557));

    const QPixmap banner = form.findChild<QLabel *>(QStringLiteral("BannerPicture"))->pixmap();
    QCOMPARE(banner.devicePixelRatio(), 2.0);
    QCOMPARE(banner.deviceIndependentSize().toSize(), QSize(377, 45));

    const QIcon arrow = form.findChild<QPushButton *>(QStringLiteral("Command1_19"))->icon();
    const QPixmap drawn = arrow.pixmap(QSize(14, 14), 2.0);
    QCOMPARE(drawn.devicePixelRatio(), 2.0);
    QCOMPARE(drawn.size(), QSize(28, 28));
}

int main(int argc, char *argv[])
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    tst_highdpi test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_highdpi.moc"
