#include "core/edid/EdidCodec.h"
#include "tests/core/edid/TestDisplays.h"

#include <QTest>

using namespace EdidCodec;

// The block codec on the test displays: each block read into its parts builds back into the
// bytes it came from, so an edit that changes nothing in a block leaves it as it was.
class tst_edidcodec : public QObject {
    Q_OBJECT
private slots:
    void rebuildsEachBlock_data();
    void rebuildsEachBlock();
};

void tst_edidcodec::rebuildsEachBlock_data()
{
    QTest::addColumn<QByteArray>("image");
    for (const TestDisplays::Display &display : TestDisplays::all())
        QTest::newRow(qPrintable(display.id)) << display.image;
    QTest::newRow("hdmi21") << TestDisplays::hdmi21Television();
}

void tst_edidcodec::rebuildsEachBlock()
{
    QFETCH(QByteArray, image);
    QByteArray base = image.left(blockSize);
    storeBaseDescriptors(base, baseDescriptors(image));
    QCOMPARE(base, image.left(blockSize));
    for (int index = 1; index < image.size() / blockSize; ++index) {
        QCOMPARE(extensionTag(image, index), ctaTag);
        const Cta cta = parseCta(image, index);
        QVERIFY2(fault(cta).isEmpty(), qPrintable(fault(cta)));
        QVERIFY(!cta.blocks.isEmpty() || !cta.dtds.isEmpty());
        QByteArray built = buildCta(cta);
        seal(built, 0);
        QCOMPARE(built.toHex(' '), image.mid(index * blockSize, blockSize).toHex(' '));
    }
}

QTEST_GUILESS_MAIN(tst_edidcodec)
#include "tst_edidcodec.moc"
