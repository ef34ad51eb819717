#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidManager.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/link/Texts.h"
#include "core/switcher/Switcher.h"
#include "sim/SimEdid.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/RecordingPrompts.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <utility>

using namespace EdidData;

// What the manager shows, recorded.
class FakeView : public EdidManager::View {
public:
    // Holds the whole view text: setViewText replaces it and appendViewText adds to its end, so a
    // test sees exactly what the manager has put there so far.
    QString text;
    QString status;
    // Starts at -1, a value the manager is never seen to set, so a test can tell whether the
    // manager touched the progress bar or the port choice; openingLeavesNoStaleTransfer relies on
    // this when it expects 0.
    int progress = -1;
    int port = -1;
    bool busy = false;
    // Counts closeWindow calls rather than keeping a flag, so a test can tell one request to close
    // from several.
    int closed = 0;

    void setViewText(const QString &t) override { text = t; }
    void appendViewText(const QString &t) override { text += t; }
    void setStatus(const QString &t) override { status = t; }
    void setProgress(int value) override { progress = value; }
    void selectPort(int p) override { port = p; }
    void setBusy(bool b) override { busy = b; }
    void closeWindow() override { ++closed; }
};

// The transfers and reports of the EDID manager against a scripted port.
class tst_edidmanager : public QObject {
    Q_OBJECT
private slots:
    // Runs before every test function, so each test starts with a new temporary directory, port,
    // prompts, switcher and manager, and shares none of their state with the test before it.
    void init();
    void cleanup();

    void followsTheReplyRules_data();
    void followsTheReplyRules();
    void downloadSendsEveryByteInOrder();
    void verificationReadsEveryByteBack();
    void retriesABadReadReply_data();
    void retriesABadReadReply();
    void timesOut_data();
    void timesOut();
    void openingLeavesNoStaleTransfer();
    void downloadRefusesAShortView();
    void downloadAsksAboutProblems_data();
    void downloadAsksAboutProblems();
    void verificationKeepsEveryDifference();
    void idleRepliesFromTheDevice();
    void checkReports_data();
    void checkReports();
    void opensFiles_data();
    void opensFiles();
    void savesFiles();

private:
    void drive(const QString &setup);
    void reply(const QString &text) { manager->onReply(text); }
    // The operator puts text into the view.
    void type(const QString &text)
    {
        // Sets the fake's text before telling the manager, so the view and the manager hold the
        // same text when later assertions compare view.text.
        view.text = text;
        manager->viewEdited(text);
    }
    // Lists what was written to the port since the last forget(), one entry per write, each
    // without its trailing line end.
    QStringList sent() const;
    // Prints the three transfer flags as digits in the order start_Load, start_Read, Verify; a
    // download in progress reads "100" and a verification reads "011".
    QString flags() const;
    // The answer a device gives to a read request for byte index of the sample: "ok " and the byte
    // in hex.
    QString sampleReply(int index) const { return QStringLiteral("ok ") + HTS(sample[index]); }

    // The reference image, taken once for the test object and used as both the bytes downloaded
    // and the bytes a device answers with.
    const Image sample = SimEdid::sample();
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<FakeSerialControl> port;
    RecordingPrompts prompts;
    std::unique_ptr<Switcher> switcher;
    // Points into the switcher and is valid only while the switcher lives; cleanup clears it when
    // the switcher goes.
    Link *link = nullptr;
    FakeView view;
    std::unique_ptr<EdidManager> manager;
};

void tst_edidmanager::init()
{
    dir = std::make_unique<QTemporaryDir>();
    port = std::make_unique<FakeSerialControl>();
    // The port is opened before the switcher is built over it, so the manager finds an open
    // connection from the start.
    port->open(1);
    prompts = {};
    Switcher::Timings timings;
    timings.link = LinkTimings{5, 500};
    switcher = std::make_unique<Switcher>(*port, prompts, QDir(dir->path()), timings);
    link = &switcher->link();
    view = {};
    manager = std::make_unique<EdidManager>(*switcher, view, 100);
    // Each test begins from the state a newly opened window has; openingLeavesNoStaleTransfer
    // checks what this call resets.
    manager->opening();
}

void tst_edidmanager::cleanup()
{
    // The manager goes first because it was built over the switcher and the view; destroying the
    // switcher first would leave the manager holding a reference to an object that no longer
    // exists.
    manager.reset();
    link = nullptr;
    switcher.reset();
}

QStringList tst_edidmanager::sent() const
{
    QStringList lines;
    // Only a final "\r\n" is cut off; a write without one is listed as it is.
    for (const QByteArray &write : port->writes)
        lines << QString::fromLatin1(write.endsWith("\r\n") ? write.chopped(2) : write);
    return lines;
}

QString tst_edidmanager::flags() const
{
    // Each flag is printed as a number, so flags 1, 0, 0 give "100".
    return QStringLiteral("%1%2%3")
        .arg(manager->start_Load)
        .arg(manager->start_Read)
        .arg(manager->Verify);
}

// Brings the manager into a named state of a transfer, then forgets what was sent on the way.
void tst_edidmanager::drive(const QString &setup)
{
    // Every setup starts from the sample in the view and port 3, which is why download rows expect
    // "swe 3 1" once verification starts.
    type(openLayout(sample));
    manager->choosePort(3);
    if (setup.startsWith(u"download") || setup.startsWith(u"verify")) {
        manager->startDownload();
        int written = 0;
        // "download waiting" stops after startDownload; every other download setup answers rdy,
        // which sends byte 0 and counts as the first write.
        if (setup != u"download waiting") {
            reply(QStringLiteral("rdy"));
            written = 1;
        }
        // Each ok sends the next byte: after rdy and five oks, bytes 0 to 5 are out and byte 6 is
        // sent next; 256 writes bring the download to its last ok.
        const int target = setup == u"download under way" ? 6 : 256;
        while (written < target && setup != u"download waiting") {
            reply(QStringLiteral("ok"));
            ++written;
        }
        // "verify waiting" gives the last ok, which sends the port selection for verification, and
        // leaves the manager waiting for its rdy.
        if (setup == u"verify waiting")
            reply(QStringLiteral("ok"));
    } else if (setup.startsWith(u"read")) {
        manager->startRead();
        if (setup != u"read waiting") {
            reply(QStringLiteral("rdy"));
            // After rdy sends "red 0 ", each answer asks for the next byte: 5 answers leave "red 5
            // " pending, and 255 leave "red FF " pending with only the last byte to come.
            const int target = setup == u"read under way" ? 5 : 255;
            for (int i = 0; i < target; ++i)
                reply(sampleReply(i));
        }
    }
    // Writes made while reaching the state are dropped, so the test compares only what its own
    // reply causes.
    port->forget();
}

void tst_edidmanager::followsTheReplyRules_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("flagsAfter"); // start_Load, start_Read, Verify
    QTest::addColumn<int>("slave");

    // Idle rows use a setup that matches neither branch of drive, so no transfer is running when
    // the reply comes.
    const QStringList none;
    QTest::newRow("idle: rdy dropped") << "idle"
                                       << "rdy" << none << ""
                                       << "000" << 0;
    QTest::newRow("idle: ok dropped") << "idle"
                                      << "ok" << none << ""
                                      << "000" << 0;
    QTest::newRow("download: rdy") << "download waiting"
                                   << "rdy" << QStringList{"wed 0 00"} << "EDID Download... "
                                   << "100" << 1;
    // An ok before rdy is taken like rdy: byte 0 is sent and the download goes on.
    QTest::newRow("download: ok before rdy")
        << "download waiting"
        << "ok" << QStringList{"wed 0 00"} << "EDID Download... "
        << "100" << 1;
    // slave is one past the index of the pending write: with "wed 5" pending it is 6, and the ok
    // that sends "wed 6" makes it 7.
    QTest::newRow("download: ok") << "download under way"
                                  << "ok" << QStringList{"wed 6 FF"} << "EDID Download... "
                                  << "100" << 7;
    // The ok must come without a line end; "ok\r\n" ends the download with an error and clears
    // every flag, while slave stays at 6.
    QTest::newRow("download: ok and a line end") << "download under way"
                                                 << "ok\r\n"
                                                 << none << "DownLoad Err!"
                                                 << "000" << 6;
    QTest::newRow("download: device leaves EDID mode") << "download under way"
                                                       << "edo" << none << "DownLoad Err!"
                                                       << "000" << 6;
    // The ok for byte 255 starts the verification: the port is selected again with a trailing 1,
    // start_Read and Verify are set and slave goes back to 0.
    QTest::newRow("download: last ok starts the verification")
        << "download all written"
        << "ok" << QStringList{"swe 3 1"} << "EDID Verify... "
        << "011" << 0;
    QTest::newRow("download: rdy after the last byte") << "download all written"
                                                       << "rdy" << none << "DownLoad Err!"
                                                       << "000" << 256;
    QTest::newRow("read: rdy") << "read waiting"
                               << "rdy" << QStringList{"red 0 "} << "EDID Readding... "
                               << "010" << 1;
    // Any answer to the port selection other than rdy ends a read with an error, and nothing is
    // sent.
    QTest::newRow("read: bad answer to the port selection") << "read waiting"
                                                            << "ok" << none << "Read EDID Err!"
                                                            << "000" << 0;
    QTest::newRow("verify: bad answer to the port selection") << "verify waiting"
                                                              << "edo" << none << "Verify EDID ERR!"
                                                              << "000" << 0;
    QTest::newRow("read: a byte") << "read under way"
                                  << "ok 3C" << QStringList{"red 6 "} << "EDID Readding... "
                                  << "010" << 7;
    // A bad answer asks again for the same byte: "red 5 " goes out once more and slave falls back
    // to 6, one past the pending index.
    QTest::newRow("read: seven characters ask again")
        << "read under way"
        << "ok 3C\r\n"
        << QStringList{"red 5 "} << "EDID Readding... "
        << "010" << 6;
    QTest::newRow("read: four characters ask again")
        << "read under way"
        << "ok 3" << QStringList{"red 5 "} << "EDID Readding... "
        << "010" << 6;
    QTest::newRow("read: empty reply asks again")
        << "read under way"
        << "" << QStringList{"red 5 "} << "EDID Readding... "
        << "010" << 6;
    QTest::newRow("read: rdy in place of a byte asks again")
        << "read under way"
        << "rdy" << QStringList{"red 5 "} << "EDID Readding... "
        << "010" << 6;
    // The answer for byte 255 ends the read: nothing more is sent, the flags are cleared and slave
    // returns to 0.
    QTest::newRow("read: the last byte") << "read last byte next"
                                         << "ok 3C" << none << "Read EDID OK!"
                                         << "000" << 0;
}

void tst_edidmanager::followsTheReplyRules()
{
    QFETCH(QString, setup);
    QFETCH(QString, reply);
    QFETCH(QStringList, lines);
    QFETCH(QString, status);
    QFETCH(QString, flagsAfter);
    QFETCH(int, slave);

    drive(setup);
    QString text = reply;
    // The row's own reply is replaced here, so the read ends on the byte the sample really holds
    // and reports OK.
    if (setup == u"read last byte next") // the sample's own last byte, so that the test passes
        text = sampleReply(255);
    this->reply(text);

    QCOMPARE(sent(), lines);
    QCOMPARE(view.status, status);
    QCOMPARE(flags(), flagsAfter);
    QCOMPARE(manager->slave, slave);
    // Holds for every row: the busy state the view shows always matches what the manager reports.
    QCOMPARE(view.busy, manager->isBusy());
    QCOMPARE(prompts.shown.size(), 0);
    // When verification starts, the view is emptied to receive the bytes read back.
    if (flagsAfter == u"011")
        QCOMPARE(view.text, QString()); // cleared for the bytes read back
}

void tst_edidmanager::downloadSendsEveryByteInOrder()
{
    Image image = sample;
    // Byte 127 is the base block's checksum byte in EDID; writing 0x3C there makes the block's sum
    // wrong, which is why a question comes and is answered yes.
    image[127] = 0x3C;
    type(openLayout(image));
    prompts.nextAnswers = {true}; // the base block's sum is wrong now
    // Port 7 appears both in the port selection that opens the download and in the "swe 7 1" that
    // starts the verification.
    manager->choosePort(7);
    manager->startDownload();
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < 256; ++i)
        reply(QStringLiteral("ok"));

    const QStringList lines = sent();
    // One port selection, one write for each of the 256 bytes, then the port selection that starts
    // verification.
    QCOMPARE(lines.size(), 1 + 256 + 1);
    QCOMPARE(lines.first(), QStringLiteral("swe 7"));
    QCOMPARE(lines[1], QStringLiteral("wed 0 00"));
    // lines[i + 1] holds byte i, because lines[0] is the port selection; addresses are hex without
    // padding, so byte 16 goes out as "10".
    QCOMPARE(lines[10], QStringLiteral("wed 9 %1").arg(HTS(image[9])));
    QCOMPARE(lines[11], QStringLiteral("wed A %1").arg(HTS(image[10])));
    QCOMPARE(lines[17], QStringLiteral("wed 10 %1").arg(HTS(image[16])));
    QCOMPARE(lines[128], QStringLiteral("wed 7F 3C"));
    QCOMPARE(lines[256], QStringLiteral("wed FF %1").arg(HTS(image[255])));
    QCOMPARE(lines.last(), QStringLiteral("swe 7 1"));
    QCOMPARE(manager->WriteChkSum1, QStringLiteral("3C"));
    // The bar is set from the index of the last byte written, 255, and so stops one short of its
    // end.
    QCOMPARE(view.progress, 255); // one short of the bar's end
    QCOMPARE(manager->sent(), image);
}

void tst_edidmanager::verificationReadsEveryByteBack()
{
    // An image that ends in zeros, so that a read skipping a byte there shows the same bytes; the
    // device stores byte 230 wrong and answers the first request for it with "rdy".
    Image image = sample;
    // Moving the last byte to 200 and zeroing 255 keeps the sum over both blocks, so test() still
    // passes, while each block's own sum goes wrong.
    image[200] = image[255];
    image[255] = 0;
    QCOMPARE(test(image), Outcome::Pass);
    Image stored = image;
    stored[230] = 0x01;
    type(openLayout(image));
    prompts.nextAnswers = {true}; // each block's own sum is wrong now
    // No port is chosen here, so the transfer runs on the port that opening() left selected.
    manager->startDownload();
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < 256; ++i)
        reply(QStringLiteral("ok"));
    // The rdy answers the port selection that the last ok sent for the verification.
    reply(QStringLiteral("rdy"));
    bool glitched = false;
    // Answers each read request while the verification runs; the guard stops the loop after 1000
    // replies, so a read that never ends cannot hang the test.
    for (int guard = 0; manager->start_Read == 1 && guard < 1000; ++guard) {
        // The address is the hex number after "red ": "red E6 " gives "E6", which is 230.
        const int index = sent().constLast().mid(4).trimmed().toInt(nullptr, 16); // "red E6 "
        // std::exchange hands back the old value, false only the first time, so only the first
        // request for byte 230 is answered with rdy.
        if (index == 230 && !std::exchange(glitched, true))
            reply(QStringLiteral("rdy"));
        else
            reply(QStringLiteral("ok ") + HTS(stored[index]));
    }

    QVERIFY(glitched);
    QCOMPARE(view.status, QStringLiteral("CheckSum error!"));
    // The view ends up holding exactly the stored bytes, including byte 230 read after its retry,
    // so the retry asked for the same byte again and skipped none.
    QCOMPARE(parse(view.text), stored);
}

void tst_edidmanager::retriesABadReadReply_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("bad");      // bad replies in a row for that byte
    QTest::addColumn<int>("requests"); // requests for that byte in all
    QTest::addColumn<bool>("ended");

    // With byte 5, the fifth bad reply in a row still sends a request and then ends the read, 1 +
    // 5 = 6 requests in all; four bad replies give 5 requests and the read goes on.
    QTest::newRow("byte 5, five bad replies") << 5 << 5 << 6 << true;
    QTest::newRow("byte 5, four bad replies") << 5 << 4 << 5 << false;
    // A bad reply for byte 0 already counts once: nothing has been retried before.
    QTest::newRow("byte 0, four bad replies") << 0 << 4 << 5 << true;
}

void tst_edidmanager::retriesABadReadReply()
{
    QFETCH(int, index);
    QFETCH(int, bad);
    QFETCH(int, requests);
    QFETCH(bool, ended);

    manager->startRead();
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < index; ++i)
        reply(sampleReply(i));
    for (int i = 0; i < bad; ++i)
        reply(QStringLiteral("ok 3C\r\n"));

    // hexNumber gives the address as "red" sends it, so byte 5 is asked for as "red 5 ".
    const QString request = QStringLiteral("red %1 ").arg(hexNumber(unsigned(index)));
    QCOMPARE(sent().count(request), requests);
    QCOMPARE(manager->start_Read, quint8(ended ? 0 : 1));
    QCOMPARE(view.status,
             ended ? QStringLiteral("Read EDID Err!") : QStringLiteral("EDID Readding... "));
    QCOMPARE(view.busy, !ended);
    if (ended) {
        // The answer to the last request finds no read and is dropped.
        port->forget();
        // The device's late answer to the last request must cause neither a write nor a
        // verification.
        reply(sampleReply(index));
        QCOMPARE(sent(), QStringList());
        QCOMPARE(manager->Verify, quint8(0));
        QVERIFY(!manager->Timer1.isActive());
    }
}

void tst_edidmanager::timesOut_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("answerRdy"); // the device answers the port selection, then falls silent

    // The first row never answers rdy; the other two answer it and then fall silent while a byte
    // is pending.
    QTest::newRow("no rdy after the port selection") << "read" << false;
    QTest::newRow("no answer to a byte of a read") << "read" << true;
    QTest::newRow("no answer to a byte of a download") << "download" << true;
}

void tst_edidmanager::timesOut()
{
    QFETCH(QString, setup);
    QFETCH(bool, answerRdy);

    type(openLayout(sample));
    if (setup == u"read")
        manager->startRead();
    else
        manager->startDownload();
    if (answerRdy)
        reply(QStringLiteral("rdy"));
    QVERIFY(view.busy);

    // QTRY_COMPARE keeps running the event loop until the prompt appears or its wait runs out,
    // which lets the manager's timer fire.
    QTRY_COMPARE(prompts.summary(), QStringList{QStringLiteral("Time Out!|Tavrel")});
    QCOMPARE(view.status, QStringLiteral("Time Out!"));
    QCOMPARE(flags(), QStringLiteral("000"));
    QVERIFY(!view.busy);

    // An answer that comes after the time-out is dropped.
    port->forget();
    // After the time-out every flag is clear, so even rdy, which would start sending in a waiting
    // download, causes no write.
    reply(QStringLiteral("rdy"));
    QCOMPARE(sent(), QStringList());
}

void tst_edidmanager::openingLeavesNoStaleTransfer()
{
    // Chooses a port other than 0 and leaves a read under way with "red 0 " pending, so that
    // opening() has both a choice and a transfer to clear.
    manager->choosePort(5);
    manager->startRead();
    reply(QStringLiteral("rdy"));
    // Closing alone already ends the transfer: the view is no longer busy, Timer1 is stopped and
    // slave is 0.
    manager->closing();
    QVERIFY(!view.busy);
    QVERIFY(!manager->Timer1.isActive());
    QCOMPARE(manager->slave, 0);

    // A non-empty status shows whether opening() clears it.
    view.status = QStringLiteral("old");
    manager->opening();
    QCOMPARE(view.port, 0);
    QCOMPARE(manager->Port, quint8(0));
    QCOMPARE(flags(), QStringLiteral("000"));
    QCOMPARE(view.text, QString());
    QCOMPARE(view.status, QString());
    // The fake starts at -1, so 0 shows that opening() really set the progress bar.
    QCOMPARE(view.progress, 0);

    port->forget();
    // Neither the device's mode answer nor a stray byte answer from the old read may write
    // anything or change the status.
    reply(QStringLiteral("edm")); // the device's answer to the next "edm"
    reply(QStringLiteral("ok 3C"));
    QCOMPARE(sent(), QStringList());
    QCOMPARE(view.status, QString());
}

void tst_edidmanager::downloadRefusesAShortView()
{
    // Cuts the openLayout text short after 255 bytes; the prompt's count of 255 confirms where the
    // cut falls.
    type(openLayout(sample).left(255 * 4 + 15 * 2)); // 255 bytes
    manager->startDownload();
    QCOMPARE(sent(), QStringList());
    QCOMPARE(
        prompts.summary(),
        QStringList{QStringLiteral(
            "Nothing was sent: the view holds 255 of the 256 bytes of an EDID block.|Tavrel")});
    QCOMPARE(flags(), QStringLiteral("000"));
    QVERIFY(!view.busy);
}

void tst_edidmanager::downloadAsksAboutProblems_data()
{
    QTest::addColumn<Image>("image");
    QTest::addColumn<bool>("yes");     // the operator's answer, should a question come
    QTest::addColumn<QString>("kind"); // of what the question names; empty: no question
    QTest::addColumn<bool>("goes");

    Image baseSum = sample;
    // Changing one byte of the base block without touching byte 127 leaves its checksum wrong, and
    // the sum over both blocks wrong too.
    ++baseSum[40];
    // The sum over both blocks still comes out right, so the EDID test alone lets it through.
    Image blockSums = sample;
    // Adding 1 to one block and taking 1 from the other keeps the total, while each block's own
    // checksum byte is now wrong.
    ++blockSums[127];
    --blockSums[255];
    QCOMPARE(test(blockSums), Outcome::Pass);
    // Without the 640 x 480 every sink must offer: a departure a display survives.
    Image no640 = sample;
    // Clears bit 0x20 of byte 35 and adds 0x20 to byte 127, so the base block's sum stays right
    // and only the missing mode is left to report.
    no640[35] &= ~0x20;
    no640[127] += 0x20;
    QTest::newRow("sound image") << sample << false << QString() << true;
    QTest::newRow("base checksum wrong, No") << baseSum << false << "failures" << false;
    QTest::newRow("base checksum wrong, Yes") << baseSum << true << "failures" << true;
    QTest::newRow("block checksums wrong, total right, No")
        << blockSums << false << "failures" << false;
    // Warnings are what displays commonly carry: a valid file goes to the device unasked, as
    // Download always did, whatever answer a question would have had.
    QTest::newRow("a warning only") << no640 << false << "warnings" << true;
}

void tst_edidmanager::downloadAsksAboutProblems()
{
    QFETCH(Image, image);
    QFETCH(bool, yes);
    QFETCH(QString, kind);
    QFETCH(bool, goes);

    // Checks the rows against the decoder: failures appear only in "failures" rows, and problems
    // of any kind appear in every row except the sound image.
    const EdidDecoder::Info info = EdidDecoder::decode(toFile(image));
    QCOMPARE(info.failures.isEmpty(), kind != u"failures");
    QCOMPARE(info.problems.isEmpty(), kind.isEmpty());
    // Differences of an earlier verification stay unless a download really starts.
    drive(QStringLiteral("verify waiting"));
    reply(QStringLiteral("rdy"));
    // Reads back the sample with byte 9 flipped in its lowest bit, so the verification records
    // exactly one difference before the download under test.
    for (int i = 0; i < size; ++i)
        reply(QStringLiteral("ok ") + HTS(quint8(sample[i] ^ (i == 9 ? 1 : 0))));
    QCOMPARE(manager->differences().size(), 1);
    // Clears the prompts and writes from the earlier verification, so only what startDownload does
    // is compared.
    prompts = {};
    port->forget();
    type(openLayout(image));
    // A marker status, left unchanged when the download is refused.
    view.status = QStringLiteral("before");
    prompts.nextAnswers = {yes};
    QSignalSpy finished(manager.get(), &EdidManager::finished);

    manager->startDownload();

    const QString question = QStringLiteral("This EDID has failures: a source may not read it. "
                                            "Download it all the same?|Tavrel");
    const bool asked = kind == u"failures";
    QCOMPARE(prompts.summary(), asked ? QStringList{question} : QStringList());
    if (asked)
        QCOMPARE(prompts.shown[0].detail.count(u'\n') + 1, info.problems.size());
    // A download that goes sends only the port selection, on port 3 from drive, and then waits for
    // rdy.
    QCOMPARE(sent(), goes ? QStringList{QStringLiteral("swe 3")} : QStringList());
    QCOMPARE(flags(), goes ? QStringLiteral("100") : QStringLiteral("000"));
    QCOMPARE(view.busy, goes);
    QCOMPARE(view.status, goes ? QStringLiteral("EDID Download... ") : QStringLiteral("before"));
    // The old differences are dropped only when a download really starts; a refused one keeps
    // them.
    QCOMPARE(manager->differences().size(), goes ? 0 : 1);
    // Whoever waits for the end of the download hears that none started.
    QCOMPARE(finished.size(), goes ? 0 : 1);
    // A refused download emits finished once, with false as its argument.
    if (!goes)
        QVERIFY(!finished[0][0].toBool());
}

void tst_edidmanager::verificationKeepsEveryDifference()
{
    type(openLayout(sample));
    manager->startDownload();
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < 256; ++i)
        reply(QStringLiteral("ok"));
    // The rdy answers the port selection sent after the last ok, so the replies that follow are
    // the verification's read.
    reply(QStringLiteral("rdy"));
    // Byte 0 and byte 255 come back wrong: the ends of the range are where an off-by-one shows.
    Image stored = sample;
    stored[0] = 0x01;
    stored[255] = quint8(stored[255] + 0x10);
    for (int i = 0; i < size; ++i)
        reply(QStringLiteral("ok ") + HTS(stored[i]));

    QCOMPARE(view.status, QStringLiteral("EDID error!"));
    // The prompt's detail names only the first difference, byte 0, while the manager keeps both.
    QCOMPARE(prompts.shown.value(0).detail,
             QStringLiteral("Byte 0 (0x00) reads back as 01; 00 was written."));
    const QList<EdidManager::Difference> &differences = manager->differences();
    QCOMPARE(differences.size(), 2);
    QCOMPARE(differences[0].offset, 0);
    QCOMPARE(differences[0].sent, quint8(0x00));
    QCOMPARE(differences[0].read, quint8(0x01));
    QCOMPARE(differences[1].offset, 255);
    QCOMPARE(differences[1].sent, sample[255]);
    QCOMPARE(differences[1].read, stored[255]);
    // details() starts with the decoder's report on the bytes read back and ends with one line for
    // each difference kept.
    const QString details = manager->details();
    QVERIFY2(details.startsWith(EdidDecoder::reportText(EdidDecoder::decode(toFile(stored)))),
             qPrintable(details));
    QVERIFY2(details.endsWith(QStringLiteral("\n\nDifferences after the last verification:\n"
                                             "byte 0 (0x00): sent 00, read 01\n"
                                             "byte 255 (0xFF): sent %1, read %2")
                                  .arg(HTS(sample[255]), HTS(stored[255]))),
             qPrintable(details));

    // A read is no verification: what it finds leaves the last differences alone.
    manager->startRead();
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < size; ++i)
        reply(sampleReply(i));
    QCOMPARE(view.status, QStringLiteral("Read EDID OK!"));
    QCOMPARE(manager->differences().size(), 2);

    // A verification that finds every byte right leaves none.
    manager->startDownload();
    // Starting a download drops the old differences at once, before any byte is sent.
    QCOMPARE(manager->differences().size(), 0);
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < 256; ++i)
        reply(QStringLiteral("ok"));
    reply(QStringLiteral("rdy"));
    for (int i = 0; i < size; ++i)
        reply(sampleReply(i));
    // A verification that reads back every byte as sent reports "Download OK!" and keeps no
    // differences, so details() has no differences part.
    QCOMPARE(view.status, QStringLiteral("Download OK!"));
    QCOMPARE(manager->differences().size(), 0);
    QVERIFY(!manager->details().contains(QStringLiteral("Differences")));
}

void tst_edidmanager::idleRepliesFromTheDevice()
{
    // Starts the link's Timer2 so the test can see that the device's "edm" answer stops it.
    link->Timer2.start();
    reply(QStringLiteral("edm"));
    QVERIFY(!link->Timer2.isActive());
    QCOMPARE(view.closed, 0);

    // Recognised with its line end: the device leaving EDID mode brings a prompt and one request
    // to close the window.
    reply(QStringLiteral("edo\r\n"));
    QCOMPARE(prompts.summary(), QStringList{QStringLiteral("Device quit EDID Set mode!|Tavrel")});
    QCOMPARE(view.closed, 1);
}

void tst_edidmanager::checkReports_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");

    Image badSum = sample;
    ++badSum[40];
    Image badHeader = sample;
    // Zeroing a header byte also breaks the base checksum; the row shows that the header error is
    // reported rather than the sum.
    badHeader[1] = 0;
    QTest::newRow("good") << openLayout(sample) << ""
                          << "Read EDID OK!";
    QTest::newRow("sum") << openLayout(badSum) << "EDID CheckSum error!|Tavrel"
                         << "CheckSum error!";
    QTest::newRow("header before sum") << openLayout(badHeader) << "EDID format error!|Tavrel"
                                       << "EDID error!";
    // An empty view yields no EDID and gets the same format error as a bad header.
    QTest::newRow("empty view") << ""
                                << "EDID format error!|Tavrel"
                                << "EDID error!";
}

void tst_edidmanager::checkReports()
{
    QFETCH(QString, view);
    QFETCH(QString, shown);
    QFETCH(QString, status);
    type(view);
    // check() judges only the bytes in the view; nothing is sent to the port.
    manager->check();
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(this->view.status, status);
}

void tst_edidmanager::opensFiles_data()
{
    QTest::addColumn<int>("length"); // of the sample's bytes; -1: a file that cannot be read
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");

    QTest::newRow("256 bytes") << 256 << ""
                               << "Open EDID ";
    QTest::newRow("128 bytes: base block alone, sum still right") << 128 << ""
                                                                  << "Open EDID ";
    // The sample's 256 bytes followed by 44 more; only the first 256 are used.
    QTest::newRow("300 bytes: the rest ignored") << 300 << ""
                                                 << "Open EDID ";
    QTest::newRow("empty file") << 0 << "EDID format error!|Tavrel"
                                << "EDID error!";
    QTest::newRow("unreadable") << -1 << "The EDID file could not be read.|Tavrel"
                                << "Open EDID ";
}

void tst_edidmanager::opensFiles()
{
    QFETCH(int, length);
    QFETCH(QString, shown);
    QFETCH(QString, status);

    // The sample's bytes followed by 44 filler bytes give 300 bytes, from which each row takes its
    // length.
    const QByteArray full = toFile(sample) + QByteArray(44, '\x55');
    const QString path = dir->filePath(QStringLiteral("monitor.bin"));
    if (length >= 0) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(full.left(length));
    } else {
        // A directory at the file's path makes opening it for reading fail, giving the unreadable
        // case.
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("monitor.bin")));
    }
    // Text in the view beforehand shows whether openEdid clears it.
    type(QStringLiteral("old"));
    prompts.nextFiles = {path};

    manager->openEdid();

    QCOMPARE(prompts.fileFilters, QStringList{QStringLiteral("EDID(*.bin)")});
    QCOMPARE(prompts.summary(), shown.isEmpty() ? QStringList() : QStringList{shown});
    QCOMPARE(view.status, status);
    if (length < 0) {
        // An unreadable file leaves the view cleared and the status "Open EDID ".
        QCOMPARE(view.text, QString());
        return;
    }
    // In every readable case, an empty file included, the view shows what fromFile makes of the
    // bytes read, and edid_Len is 256 whatever the file's length.
    QCOMPARE(view.text, openLayout(fromFile(full.left(length))));
    QCOMPARE(manager->edid_Len, 256);

    // Cancelled: the view has already been cleared.
    manager->openEdid();
    QCOMPARE(view.text, QString());
    QCOMPARE(view.status, QStringLiteral("Open EDID "));
}

void tst_edidmanager::savesFiles()
{
    const auto saved = [&](const QString &viewText) -> QByteArray {
        type(viewText);
        const QString path = dir->filePath(QStringLiteral("saved.bin"));
        prompts.nextFiles = {path};
        view.status.clear();
        manager->saveAs();
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
    };

    // An empty view saves 256 zero bytes.
    QCOMPARE(saved(QString()), QByteArray(256, '\0'));
    QCOMPARE(view.status, QStringLiteral("Save done!"));
    // A single lowercase "3c" is saved as 0x3C, with the rest of the 256 bytes zero.
    QCOMPARE(saved(QStringLiteral("3c  ")).left(2), QByteArray("\x3C\0", 2));
    QCOMPARE(saved(openLayout(sample)), toFile(sample));
    // The parse stops on the unit after the last byte: 15 lines of 33 units, then 31 more.
    QCOMPARE(manager->text_Pos, 15 * 33 + 32);

    // Over an existing longer file: exactly 256 bytes are left.
    {
        QFile longer(dir->filePath(QStringLiteral("saved.bin")));
        QVERIFY(longer.open(QIODevice::WriteOnly));
        longer.write(QByteArray(1000, 'x'));
    }
    // A file of 1000 bytes is cut to 256 when saved over.
    QCOMPARE(saved(openLayout(sample)).size(), 256);

    // Cancelled: nothing written, nothing said.
    prompts.nextFiles.clear();
    view.status.clear();
    manager->saveAs();
    QCOMPARE(view.status, QString());

    // A place that cannot be written.
    prompts.nextFiles = {dir->filePath(QStringLiteral("missing/saved.bin"))};
    manager->saveAs();
    QCOMPARE(prompts.summary(),
             QStringList{QStringLiteral("The EDID file could not be saved.|Tavrel")});
    QCOMPARE(view.status, QString());
}

// Builds the application object and runs every private slot as a test, with init before and
// cleanup after each one.
QTEST_MAIN(tst_edidmanager)
#include "tst_edidmanager.moc"
