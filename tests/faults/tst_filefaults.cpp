#include "app/Form1.h"
#include "core/edid/EdidData.h"
#include "core/link/ComPortFile.h"
#include "core/link/CommControl.h"
#include "core/link/Texts.h"
#include "core/routing/PresetFile.h"
#include "sim/SimEdid.h"
#include "sim/SimSerialControl.h"
#include "tests/support/Controls.h"
#include "tests/support/PanelBench.h"
#include "tests/support/Wait.h"
#include "ui/edid/EDIDSet.h"
#include "ui/link/Lamp.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <memory>

// The panel's files when they are not what they should be: empty, huge, binary, unreadable (a
// directory in the file's place, which not even root can read as a file), and a working
// directory in which nothing can be created. The panel starts, keeps working and tells the
// operator what it could not do.
class tst_filefaults : public QObject, PanelBench {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void comPort_data();
    void comPort();
    void portMap_data();
    void portMap();
    void presets_data();
    void presets();
    void edidFiles_data();
    void edidFiles();
    void readOnlyWorkingDirectory_data();
    void readOnlyWorkingDirectory();

private:
    static constexpr qsizetype hugeSize = 8 * 1024 * 1024;

    // Puts content at path, followed by filler repeated up to hugeSize when filler is given;
    // "<directory>" makes a directory there instead.
    static void place(const QString &path, const QByteArray &content, const QByteArray &filler);
    QByteArray contentOf(const QString &name) const;
    // The panel on COM1=sim (and COM4=sim) of PORTMAP, unless a test has written its own.
    void startPanel();
    // The panel on the simulated switcher directly, working in dir.
    void startPanelIn(const QDir &workDir);
    bool connected() const { return child<Lamp>(form.get(), QStringLiteral("Shape15"))->isLit(); }
    QString routes() const;
    EDIDSet *openEdid();
};

void tst_filefaults::init()
{
    setUpPanelBench();
}

void tst_filefaults::cleanup()
{
    tearDownPanelBench();
}

void tst_filefaults::place(const QString &path, const QByteArray &content, const QByteArray &filler)
{
    if (content == "<directory>") {
        QVERIFY(QDir().mkpath(path));
        return;
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray bytes = content;
    if (!filler.isEmpty()) {
        bytes.reserve(hugeSize);
        while (bytes.size() < hugeSize)
            bytes += filler;
    }
    QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray tst_filefaults::contentOf(const QString &name) const
{
    const QString path = dir->filePath(name);
    if (QFileInfo(path).isDir())
        return "<directory>";
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void tst_filefaults::startPanel()
{
    if (!QFile::exists(dir->filePath(QStringLiteral("PORTMAP"))))
        place(dir->filePath(QStringLiteral("PORTMAP")), "COM1=sim\nCOM4=sim\n", {});
    buildPanel(makeComm(), {.timings = quickLink,
                            .routingTimings = quickRouting,
                            .describePorts = [this](int count) { return comm->describe(count); }});
    form->load();
}

void tst_filefaults::startPanelIn(const QDir &workDir)
{
    // A panel without PORTMAP: on the simulated switcher itself.
    buildPanel(makeSim(),
               {.timings = quickLink, .routingTimings = quickRouting, .workDir = workDir});
    form->load();
}

QString tst_filefaults::routes() const
{
    QString inputs;
    for (const int input : sim->device().switcher().routes)
        inputs += QString::number(input);
    return inputs;
}

EDIDSet *tst_filefaults::openEdid()
{
    // The start-up status frame first: "edm" merged into it would go unseen.
    if (!waitFor([&] { return litRows(form.get()) == u"12345678"; }))
        qFatal("no status frame from the simulated switcher");
    click(form.get(), QStringLiteral("Command9"));
    if (!waitFor([&] { return !form->link().Timer2.isActive(); }))
        qFatal("the EDID Set button did not start the watchdog, or it never ended");
    return child<EDIDSet>(form.get(), QStringLiteral("EDIDSet"));
}

void tst_filefaults::comPort_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<int>("portNo");
    QTest::addColumn<int>("listIndex");
    QTest::addColumn<QByteArray>("after");

    const QByteArray com1 = ComPortFile::format(0);
    QTest::newRow("empty") << QByteArray() << QByteArray() << 1 << 0 << com1;
    // Only the start is read; the port change then rewrites the file as one short line.
    QTest::newRow("huge, a number first")
        << QByteArray(" 3 \r\n") << QByteArray("junk\r\n") << 4 << 3 << ComPortFile::format(3);
    QTest::newRow("huge, endless digits") << QByteArray() << QByteArray("7") << 1 << 0 << com1;
    QTest::newRow("binary") << QByteArray("\xff\xfe\x00\x01\x80", 5) << QByteArray() << 1 << 0
                            << com1;
    // Cannot be read nor written: COM1, and the choice holds for this run.
    QTest::newRow("unreadable") << QByteArray("<directory>") << QByteArray() << 1 << 0
                                << QByteArray("<directory>");
}

void tst_filefaults::comPort()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, filler);
    QFETCH(int, portNo);
    QFETCH(int, listIndex);
    QFETCH(QByteArray, after);

    place(dir->filePath(ComPortFile::fileName), content, filler);
    startPanel();

    QCOMPARE(prompts.summary(), QStringList());
    QVERIFY(connected());
    QCOMPARE(form->link().state.portNo, portNo);
    QCOMPARE(child<QComboBox>(form.get(), QStringLiteral("Combo1"))->currentIndex(), listIndex);
    QCOMPARE(contentOf(ComPortFile::fileName), after);
    // The port works: the status request went out and its answer is shown.
    QCOMPARE(sim->device().heard(), QByteArray("bc \r\n"));
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
}

void tst_filefaults::portMap_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QStringList>("reason"); // parts of the reason shown, or of COM1's tooltip

    QTest::newRow("empty") << QByteArray() << QByteArray() << false
                           << QStringList{"COM1 opens nothing: COM1 has no line in PORTMAP and the "
                                          "system reports no serial port."};
    QTest::newRow("huge, the line first")
        << QByteArray("COM1=sim\n") << QByteArray("x\n") << true
        << QStringList{"the simulated switcher",
                       "PORTMAP line 2 is not COMn=<device>, COMn=sim or COMn=tcp://HOST:PORT",
                       "PORTMAP has 32761 more lines like that"};
    QTest::newRow("huge, junk only")
        << QByteArray() << QByteArray("x\n") << false
        << QStringList{"COM1 opens nothing",
                       "PORTMAP line 1 is not COMn=<device>, COMn=sim or COMn=tcp://HOST:PORT: x",
                       "PORTMAP has 32765 more lines like that"};
    QTest::newRow("binary")
        << QByteArray("\xff\xfe\x00\x01=\x80\n", 7) << QByteArray() << false
        << QStringList{"COM1 opens nothing",
                       "PORTMAP line 1 is not COMn=<device>, COMn=sim or COMn=tcp://HOST:PORT"};
    QTest::newRow("unreadable") << QByteArray("<directory>") << QByteArray() << false
                                << QStringList{"COM1 opens nothing", "PORTMAP cannot be read"};
}

void tst_filefaults::portMap()
{
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, filler);
    QFETCH(bool, opens);
    QFETCH(QStringList, reason);

    place(dir->filePath(QStringLiteral("PORTMAP")), content, filler);
    startPanel();

    QCOMPARE(connected(), opens);
    QCOMPARE(prompts.summary(),
             opens ? QStringList() : QStringList{texts::portFail + u'|' + texts::portFailTitle});
    // What the operator reads, in the message or over the port list, names the trouble and
    // stays short enough to read whatever the file holds.
    auto *list = child<QComboBox>(form.get(), QStringLiteral("Combo1"));
    list->showPopup();
    list->hidePopup();
    const QString shown =
        opens ? list->itemData(0, Qt::ToolTipRole).toString() : prompts.shown[0].detail;
    for (const QString &part : reason)
        QVERIFY2(shown.contains(part), qPrintable(shown));
    QVERIFY2(shown.size() < 1000, qPrintable(QString::number(shown.size())));
}

void tst_filefaults::presets_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QString>("routesAfter"); // on the device
    QTest::addColumn<QString>("shown");

    // Outputs without a digit get their current route again: the device stays as it was.
    QTest::newRow("empty") << "StateBTN_0" << QByteArray() << QByteArray() << "12345678"
                           << "";
    QTest::newRow("huge, a preset first")
        << "StateBTN_0" << QByteArray("21436587\r\n") << QByteArray("11111111\r\n") << "21436587"
        << "";
    QTest::newRow("huge, one endless line")
        << "StateBTN_0" << QByteArray() << QByteArray("3") << "33333333"
        << "";
    QTest::newRow("binary") << "StateBTN_0" << QByteArray("\xff\xfe\x01\x00\x80", 5) << QByteArray()
                            << "12345678"
                            << "";
    QTest::newRow("unreadable, recalled")
        << "StateBTN_0" << QByteArray("<directory>") << QByteArray() << "12345678"
        << "State1 not saved|Tavrel";
    QTest::newRow("unwritable, saved")
        << "SaveBTN_0" << QByteArray("<directory>") << QByteArray() << "12345678"
        << "State1 not saved: the file could not be written.|Tavrel";
}

void tst_filefaults::presets()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, filler);
    QFETCH(QString, routesAfter);
    QFETCH(QString, shown);

    place(dir->filePath(PresetFile::fileName(1)), content, filler);
    startPanel();
    QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
    const qsizetype mark = sim->device().heard().size();
    const QString log = form->link().log.text();
    const QByteArray file = contentOf(PresetFile::fileName(1));

    click(form.get(), button);
    const bool recalled = shown.isEmpty();
    if (recalled) {
        // Each output in turn, then the status request, whose answer relights every row.
        QVERIFY(waitFor([&] { return sim->device().heard().endsWith("bc \r\n"); }));
        QVERIFY(waitFor([&] { return litRows(form.get()) == routesAfter; }));
        QStringList expected;
        for (int output = 0; output < 8; ++output)
            expected
                << QStringLiteral("cir %1%2").arg(output).arg(routesAfter[output].unicode() - u'1');
        expected << QStringLiteral("bc ");
        QCOMPARE(QString::fromLatin1(sim->device().heard().mid(mark))
                     .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts),
                 expected);
    } else {
        QCOMPARE(sim->device().heard().size(), mark); // nothing sent
        QCOMPARE(form->link().log.text(), log);       // and no note of a save
    }
    QCOMPARE(routes(), routesAfter);
    QCOMPARE(prompts.summary(), recalled ? QStringList() : QStringList{shown});
    if (button.startsWith(u"Save"))
        QVERIFY2(prompts.shown[0].detail.contains(QStringLiteral("State1")),
                 qPrintable(prompts.shown[0].detail));
    QVERIFY(contentOf(PresetFile::fileName(1)) == file); // left alone
}

void tst_filefaults::edidFiles_data()
{
    QTest::addColumn<QString>("button"); // "Command1" Open EDID, or "Command5" Save as
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("filler");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");

    const QByteArray sample = EdidData::toFile(SimEdid::sample());
    // Shown as read, and it can be downloaded as it is, but the operator is told.
    QTest::newRow("empty") << "Command1" << QByteArray() << QByteArray()
                           << "EDID format error!|Tavrel"
                           << "EDID error!";
    // Only the first 256 bytes count: the sample, which downloads and verifies.
    QTest::newRow("huge") << "Command1" << sample << QByteArray("\x55") << ""
                          << "Download OK!";
    QTest::newRow("binary") << "Command1" << QByteArray("\x7f\x45\x4c\x46\x02\x01\x01", 7)
                            << QByteArray() << "EDID format error!|Tavrel"
                            << "EDID error!";
    QTest::newRow("unreadable") << "Command1" << QByteArray("<directory>") << QByteArray()
                                << "The EDID file could not be read.|Tavrel"
                                << "Open EDID ";
    QTest::newRow("unwritable") << "Command5" << QByteArray("<directory>") << QByteArray()
                                << "The EDID file could not be saved.|Tavrel"
                                << "";
}

void tst_filefaults::edidFiles()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, filler);
    QFETCH(QString, shown);
    QFETCH(QString, status);

    const QString path = dir->filePath(QStringLiteral("monitor.bin"));
    place(path, content, filler);
    startPanel();
    EDIDSet *dialog = openEdid();
    prompts.nextFiles = {path};
    click(dialog, button);

    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    if (!shown.isEmpty())
        QVERIFY2(prompts.shown[0].detail.isEmpty() || prompts.shown[0].detail.contains(path),
                 qPrintable(prompts.shown[0].detail));
    const EdidData::Image image = EdidData::fromFile(content.left(EdidData::size));
    if (content == "<directory>") {
        QCOMPARE(viewOf(dialog), QString());
        QVERIFY(QFileInfo(path).isDir()); // left as it was
    } else {
        QCOMPARE(viewOf(dialog), EdidData::openLayout(image));
    }
    if (status == u"Download OK!") {
        child<QRadioButton>(dialog, QStringLiteral("Option1_2"))->click();
        click(dialog, QStringLiteral("DownloadBtn"));
        QVERIFY(waitFor([&] { return !dialog->manager().isBusy(); }, 30000));
        QCOMPARE(sim->device().switcher().edid[2], image);
    }
    QCOMPARE(statusOf(dialog), status);
    QCOMPARE(prompts.shown.size(), shown.isEmpty() ? 0 : 1);
    dialog->reject();
}

void tst_filefaults::readOnlyWorkingDirectory_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("shown");

    // COMPORT cannot be stored, which is not worth a message: the choice holds for this run.
    QTest::newRow("start-up") << "start-up"
                              << "";
    QTest::newRow("port change") << "port change"
                                 << "";
    QTest::newRow("preset saved") << "SaveBTN_1"
                                  << "State2 not saved: the file could not be written.|Tavrel";
    QTest::newRow("preset recalled") << "StateBTN_1"
                                     << "State2 not saved|Tavrel";
    QTest::newRow("EDID saved") << "Command5"
                                << "The EDID file could not be saved.|Tavrel";
}

void tst_filefaults::readOnlyWorkingDirectory()
{
    QFETCH(QString, action);
    QFETCH(QString, shown);

    // A directory in which not even root can create a file.
    QString readOnly;
    for (const QString &candidate : {QStringLiteral("/sys"), QStringLiteral("/proc")}) {
        QFile probe(QDir(candidate).filePath(QStringLiteral("tavrel-probe")));
        if (QFileInfo(candidate).isDir() && !probe.exists() && !probe.open(QIODevice::WriteOnly)) {
            readOnly = candidate;
            break;
        }
    }
    if (readOnly.isEmpty())
        QSKIP("no directory here refuses new files to this account");
    const QDir workDir(readOnly);
    for (const QString &name : {QString::fromLatin1(ComPortFile::fileName),
                                QStringLiteral("PORTMAP"), PresetFile::fileName(2)})
        if (QFile::exists(workDir.filePath(name)))
            QSKIP("the read-only directory holds a file of the panel's");

    startPanelIn(workDir);
    QVERIFY(connected());
    QCOMPARE(form->link().state.portNo, 1);
    QVERIFY(!QFile::exists(workDir.filePath(ComPortFile::fileName)));

    if (action == u"port change") {
        auto *list = child<QComboBox>(form.get(), QStringLiteral("Combo1"));
        list->setCurrentIndex(3);
        emit list->activated(3);
        QVERIFY(!connected());
        QCOMPARE(form->link().state.portNo, 4);
        click(form.get(), QStringLiteral("Command7"));
        QVERIFY(connected());
    } else if (action == u"Command5") {
        EDIDSet *dialog = openEdid();
        prompts.nextFiles = {workDir.filePath(QStringLiteral("monitor.bin"))};
        click(dialog, action);
        QCOMPARE(statusOf(dialog), QString());
        dialog->reject();
    } else if (action != u"start-up") {
        QVERIFY(waitFor([&] { return litRows(form.get()) == u"12345678"; }));
        const QByteArray heard = sim->device().heard();
        const QString log = form->link().log.text();
        click(form.get(), action);
        QCOMPARE(sim->device().heard(), heard);
        QCOMPARE(form->link().log.text(), log);
    }

    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    if (action.startsWith(u"Save"))
        QVERIFY2(prompts.shown[0].detail.contains(QStringLiteral("State2")),
                 qPrintable(prompts.shown[0].detail));
}

QTEST_MAIN(tst_filefaults)
#include "tst_filefaults.moc"
