/*
 * Tests how the dispatcher turns bytes from the serial port into replies and gives each to the
 * handler that owns its reply kind, and how the receive log and its view show the replies nobody
 * owns. Bytes are gathered into a frame of a given length in milliseconds: 50 here, unless a test
 * builds its own dispatcher. When the frame ends, the bytes are converted and classified with the
 * IR and EDID flags of the shared state. The reply then goes to the current owner of its kind or
 * into the log. Owners stack per kind through registrations, so a newer owner hides an older one
 * until it is released. A step can also declare the reply form it expects, and a reply that
 * matches that form can end its frame early.
 */
#include "core/link/Dispatcher.h"
#include "core/link/ReceiveLog.h"
#include "core/link/SharedState.h"
#include "tests/support/FakeSerialControl.h"
#include "tests/support/Wait.h"
#include "ui/link/ReceiveLogView.h"

#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

// The dispatcher against a scripted port, with a handler on every kind that records the reply.
class tst_dispatcher : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void routesEachReplyToItsOwner_data();
    void routesEachReplyToItsOwner();
    void unownedKindsAreConsumed();
    void handlerTakenOverForAWhile();
    void framesBytesThatArriveTogether();
    void splitsRepliesAtAPauseLongerThanAFrame();
    void frameWithNothingLeftIsNoReply();
    void takesAStepsReplyByItsForm_data();
    void takesAStepsReplyByItsForm();

    void logViewFollowsTheLog_data();
    void logViewFollowsTheLog();
    void logDropsItsOldestLinesPastItsLimit();
    void logIsShownWithOneBreakPerLineEnd_data();
    void logIsShownWithOneBreakPerLineEnd();

private:
    // One handler call: which kind's handler ran and the reply text it received.
    struct Call {
        ReplyKind kind;
        QString reply;
    };
    void ownAllKinds();

    FakeSerialControl *port = nullptr;
    ReceiveLog *log = nullptr;
    SharedState state;
    Dispatcher *dispatcher = nullptr;
    QList<Call> calls;
    // Keeps the registrations from ownAllKinds alive for the whole test, since releasing one gives
    // its kind up. init clears the list only after cleanup has deleted the dispatcher, and a
    // registration that outlives its dispatcher lets go of nothing.
    std::vector<Dispatcher::Registration> owned;
};

Q_DECLARE_METATYPE(ReplyKind)

void tst_dispatcher::init()
{
    // Each test gets a new open port, an empty log and cleared state, so registrations and calls
    // from one test never reach the next.
    port = new FakeSerialControl;
    port->open(1);
    log = new ReceiveLog;
    state = {};
    dispatcher = new Dispatcher(*port, *log, state, 50);
    calls.clear();
    owned.clear();
}

void tst_dispatcher::cleanup()
{
    // The dispatcher is deleted first because it was built on the log and the port. A test that
    // already deleted it set the pointer to null, and deleting null does nothing.
    delete dispatcher;
    delete log;
    delete port;
}

void tst_dispatcher::ownAllKinds()
{
    // Console is left out, so Console replies still reach the log while every other kind lands in
    // calls.
    for (const ReplyKind kind :
         {ReplyKind::Route, ReplyKind::StatusFrame, ReplyKind::Ack, ReplyKind::Mode,
          ReplyKind::Wiring, ReplyKind::Edid, ReplyKind::Ir})
        owned.push_back(dispatcher->take(kind, [this, kind](const QString &reply) {
            calls.append({kind, reply});
        }));
}

// Whoever runs an exchange owns its kind for as long as it holds the registration; the owner
// before it has the kind back when it goes, in whatever order registrations go, and a reply the
// newer owner does not take can be passed on to the one before.
void tst_dispatcher::handlerTakenOverForAWhile()
{
    // EDID mode makes each reply below an Edid reply, so only the stack of Edid owners decides who
    // hears it.
    state.edidMode = 1;
    QStringList heard;
    const auto handler = [&heard](const char *who) {
        return [&heard, who](const QString &reply) { heard << QLatin1String(who) + u':' + reply; };
    };
    Dispatcher::Registration window = dispatcher->take(ReplyKind::Edid, handler("window"));
    auto transfer = std::make_unique<Dispatcher::Registration>();
    *transfer = dispatcher->take(ReplyKind::Edid, [&](const QString &reply) {
        if (reply == u"edo")
            transfer->passOn(reply);
        else
            heard << QStringLiteral("transfer:") + reply;
    });
    Dispatcher::Registration later = dispatcher->take(ReplyKind::Edid, handler("later"));

    // The owners stack as window, then transfer, then later. The first "ok" goes to later, the
    // newest; after later is released the next "ok" goes to transfer, and transfer passes "edo" on
    // to window, the owner below it.
    dispatcher->dispatch("ok");
    later.release();
    dispatcher->dispatch("ok");
    dispatcher->dispatch("edo");
    // Moved, the registration still holds; gone, the window has the kind back.
    Dispatcher::Registration moved = std::move(*transfer);
    QVERIFY(!transfer->isHeld() && moved.isHeld());
    dispatcher->dispatch("rdy");
    transfer.reset();
    moved = {};
    dispatcher->dispatch("edm");
    // With window released no Edid owner is left, so the second "edm" reaches no handler and heard
    // stays at five entries.
    window.release();
    dispatcher->dispatch("edm");
    QCOMPARE(heard,
             (QStringList{"later:ok", "transfer:ok", "window:edo", "transfer:rdy", "window:edm"}));

    // A handler that lets its registration go while it runs finishes its run.
    Dispatcher::Registration once;
    // The release inside the handler only affects later replies: the first "ok" is heard, and the
    // second finds no owner.
    once = dispatcher->take(ReplyKind::Edid, [&](const QString &reply) {
        once.release();
        heard << QStringLiteral("once:") + reply;
    });
    dispatcher->dispatch("ok");
    dispatcher->dispatch("ok");
    QCOMPARE(heard.mid(5), QStringList{"once:ok"});
    // A registration outliving its dispatcher lets go of nothing.
    Dispatcher::Registration orphan = dispatcher->take(ReplyKind::Edid, handler("orphan"));
    // Deleting the dispatcher leaves orphan unheld, and setting the pointer to null keeps
    // cleanup's delete from deleting it again.
    delete dispatcher;
    dispatcher = nullptr;
    QVERIFY(!orphan.isHeld());
}

void tst_dispatcher::routesEachReplyToItsOwner_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("irMode");
    QTest::addColumn<int>("edidMode");
    QTest::addColumn<int>("owner"); // ReplyKind of the handler called, or -1 for none
    QTest::addColumn<QString>("logged");

    const int none = -1;
    QTest::newRow("route") << QByteArray("s12") << 0 << 0 << int(ReplyKind::Route) << "";
    QTest::newRow("route in EDID mode")
        << QByteArray("s12") << 0 << 1 << int(ReplyKind::Route) << "";
    QTest::newRow("not a route") << QByteArray("S12\r\n") << 0 << 0 << none << "S12\r\n";
    QTest::newRow("irm is logged") << QByteArray("irm") << 0 << 0 << none << "irm";
    QTest::newRow("iro is dropped") << QByteArray("iro\r\n") << 0 << 0 << none << "";
    // bytes2BSTR gives an empty string when any byte is above 127, and an empty reply outside EDID
    // mode is a Console reply, so nothing is logged.
    QTest::newRow("high byte empties the reply") << QByteArray("hello\xb0") << 0 << 0 << none << "";
    QTest::newRow("high byte in EDID mode")
        << QByteArray("ok\xb0") << 0 << 1 << int(ReplyKind::Edid) << "";
    QTest::newRow("EDID mode") << QByteArray("rdy") << 0 << 1 << int(ReplyKind::Edid) << "";
    QTest::newRow("IR mode") << QByteArray("rok 0A") << 1 << 0 << int(ReplyKind::Ir) << "";
    // Ack is recognised even with the IR flag set, instead of being claimed by IR mode.
    QTest::newRow("Ack") << QByteArray("Ack\r\n") << 1 << 0 << int(ReplyKind::Ack) << "";
    QTest::newRow("zero bytes logged as they are")
        << QByteArray("a\0b", 3) << 0 << 0 << none
        << QString(QStringLiteral("a") + QChar(0) + u'b');
}

void tst_dispatcher::routesEachReplyToItsOwner()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, irMode);
    QFETCH(int, edidMode);
    QFETCH(int, owner);
    QFETCH(QString, logged);

    ownAllKinds();
    state.irMode = irMode;
    state.edidMode = edidMode;
    // The log starts non-empty, so the comparison shows that dispatch appends to it rather than
    // replacing it.
    log->appendRaw(QStringLiteral("before"));
    QSignalSpy selections(log, &ReceiveLog::selectAllRequested);

    dispatcher->dispatch(bytes);

    QCOMPARE(calls.size(), owner == -1 ? 0 : 1);
    if (owner != -1) {
        QCOMPARE(int(calls[0].kind), owner);
        QCOMPARE(calls[0].reply, bytes2BSTR(bytes));
    }
    QCOMPARE(log->text(), QStringLiteral("before") + logged);
    // Every dispatched reply makes the log request select-all exactly once, whether it was logged,
    // dropped or handed to an owner.
    QCOMPARE(selections.size(), 1);
}

void tst_dispatcher::unownedKindsAreConsumed()
{
    // With no owners at all, replies of the non-Console kinds are still kept out of the log.
    for (const char *reply : {"s12", "\r\ns12s34s56s78\r\n", "Ack", "mde3", "ust80"})
        dispatcher->dispatch(reply);
    state.edidMode = 1;
    dispatcher->dispatch("rdy");
    state.irMode = 1;
    dispatcher->dispatch("rok 00");
    QCOMPARE(log->text(), QString());
}

void tst_dispatcher::framesBytesThatArriveTogether()
{
    // A long frame, so that a busy machine cannot stretch the pause below past its end.
    delete dispatcher;
    dispatcher = new Dispatcher(*port, *log, state, 400);
    ownAllKinds();
    QSignalSpy framed(dispatcher, &Dispatcher::framed);
    // Feeding opens the frame at once, before any turn of the event loop.
    port->feed("s1");
    QVERIFY(dispatcher->isFraming());
    // The rest comes on a later turn of the event loop, while the frame is open.
    QTimer::singleShot(0, this, [this] { port->feed("2s23"); });
    // framed fires once with both pieces as one six-character reply, and the Route handler
    // receives it whole.
    QVERIFY(framed.wait());
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].reply, QStringLiteral("s12s23"));
    // No frame is open, so no other reply can follow without new bytes.
    QVERIFY(!dispatcher->isFraming());
    QCOMPARE(framed.size(), 1);
}

void tst_dispatcher::splitsRepliesAtAPauseLongerThanAFrame()
{
    QSignalSpy framed(dispatcher, &Dispatcher::framed);
    port->feed("hel");
    QVERIFY(framed.wait());
    // Raw replies are appended with nothing between them, so the second frame's "lo\r\n" continues
    // "hel" into "hello\r\n".
    QCOMPARE(log->text(), QStringLiteral("hel"));
    // The frame has ended: what comes now comes after a pause longer than a frame.
    port->feed("lo\r\n");
    QVERIFY(framed.wait());
    QCOMPARE(log->text(), QStringLiteral("hello\r\n"));
    QCOMPARE(framed.size(), 2);
}

void tst_dispatcher::frameWithNothingLeftIsNoReply()
{
    QSignalSpy selections(log, &ReceiveLog::selectAllRequested);
    port->feed("x");
    port->input(); // taken before the frame ends
    // The frame ends with nothing to read.
    QVERIFY(waitFor([&] { return !dispatcher->isFraming(); }));
    // A frame that finds no bytes dispatches nothing, so neither the log nor its selection
    // changes.
    QCOMPARE(selections.size(), 0);
    QCOMPARE(log->text(), QString());
}

Q_DECLARE_METATYPE(std::optional<ReplyShape>)

void tst_dispatcher::takesAStepsReplyByItsForm_data()
{
    QTest::addColumn<std::optional<ReplyShape>>("expected");
    // What the device sends: pieces, each that many ms after the first
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QList<int>>("at");
    QTest::addColumn<QList<QByteArray>>("replies"); // as dispatched, in order
    QTest::addColumn<bool>("early");                // the first taken before its frame ended

    using Bytes = QList<QByteArray>;
    using Times = QList<int>;
    // With the 50 ms frame from init, a k that comes 10 or 30 ms after the o is still inside the
    // first frame, while 80 ms is past it and gives two replies.
    const auto ok = std::optional(ReplyShape::Ok);
    // Only a reply that exactly completes the expected form is taken early. A trailing CR LF,
    // merged replies, another reply, a byte above 127 or a cut-short read reply are not taken
    // early.
    QTest::newRow("ok") << ok << Bytes{"ok"} << Times{0} << Bytes{"ok"} << true;
    QTest::newRow("ok, nothing waits for it")
        << std::optional<ReplyShape>() << Bytes{"ok"} << Times{0} << Bytes{"ok"} << false;
    QTest::newRow("ok CR LF at once")
        << ok << Bytes{"ok\r\n"} << Times{0} << Bytes{"ok\r\n"} << false;
    QTest::newRow("ok, CR LF within the guard")
        << ok << Bytes{"ok", "\r\n"} << Times{0, 1} << Bytes{"ok\r\n"} << false;
    QTest::newRow("o, then k 10 ms later")
        << ok << Bytes{"o", "k"} << Times{0, 10} << Bytes{"ok"} << true;
    QTest::newRow("o, then k 30 ms later")
        << ok << Bytes{"o", "k"} << Times{0, 30} << Bytes{"ok"} << true;
    QTest::newRow("o, then k after the frame")
        << ok << Bytes{"o", "k"} << Times{0, 80} << Bytes{"o", "k"} << false;
    QTest::newRow("two replies merged")
        << ok << Bytes{"okok"} << Times{0} << Bytes{"okok"} << false;
    QTest::newRow("another reply") << ok << Bytes{"rdy"} << Times{0} << Bytes{"rdy"} << false;
    QTest::newRow("a byte above 127")
        << ok << Bytes{"o\xB0"} << Times{0} << Bytes{"o\xB0"} << false;
    QTest::newRow("rdy") << std::optional(ReplyShape::Ready) << Bytes{"rdy"} << Times{0}
                         << Bytes{"rdy"} << true;
    QTest::newRow("read reply") << std::optional(ReplyShape::ReadByte) << Bytes{"ok 3F"} << Times{0}
                                << Bytes{"ok 3F"} << true;
    QTest::newRow("read reply cut short") << std::optional(ReplyShape::ReadByte) << Bytes{"ok 3"}
                                          << Times{0} << Bytes{"ok 3"} << false;
    QTest::newRow("read reply with CR LF")
        << std::optional(ReplyShape::ReadByte) << Bytes{"ok 3F", "\r\n"} << Times{0, 2}
        << Bytes{"ok 3F\r\n"} << false;
    QTest::newRow("IR code") << std::optional(ReplyShape::IrRead) << Bytes{"rok 0A"} << Times{0}
                             << Bytes{"rok 0A"} << true;
    QTest::newRow("IR code written")
        << std::optional(ReplyShape::IrWritten) << Bytes{"wok"} << Times{0} << Bytes{"wok"} << true;
}

void tst_dispatcher::takesAStepsReplyByItsForm()
{
    QFETCH(std::optional<ReplyShape>, expected);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QList<int>, at);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(bool, early);

    QList<QByteArray> dispatched;
    QList<bool> taken;
    connect(dispatcher, &Dispatcher::framed, this,
            [&](const QByteArray &bytes) { dispatched << bytes; });
    // The Edid handler records, for each reply it gets, whether that reply's frame ended early;
    // edidMode makes every reply here an Edid reply.
    const auto edid = dispatcher->take(
        ReplyKind::Edid, [&](const QString &) { taken << dispatcher->lastFrameEndedEarly(); });
    state.edidMode = 1;
    // expect takes an optional form, and nullopt means that no step waits for a reply.
    dispatcher->expect(expected);
    qsizetype fed = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i)
        QTimer::singleShot(at[i], this, [&, i] {
            port->feed(pieces[i]);
            ++fed;
        });
    // Every piece has come and no frame is open: every reply there is to be has been dispatched.
    QVERIFY(waitFor([&] { return fed == pieces.size() && !dispatcher->isFraming(); }));
    QCOMPARE(dispatched, replies);
    // value(0) reads the flag of the first reply, or false if no reply reached the handler.
    QCOMPARE(taken.value(0), early);
    // Whatever arrived, the expectation is gone once the replies are dispatched, so a later step
    // starts without it.
    QVERIFY(!dispatcher->expected());
}

void tst_dispatcher::logViewFollowsTheLog_data()
{
    QTest::addColumn<QStringList>("appends");
    QTest::addColumn<qsizetype>("limit");

    QTest::newRow("lines") << QStringList{"\r\nHDMI Out1 -> HDMI In 2",
                                          "\r\nHDMI Out2 -> HDMI In 3"}
                           << ReceiveLog::defaultLimit;
    QTest::newRow("CR LF split across appends")
        << QStringList{"abc\r", "\ndef\r", "\r\n", "\n"} << ReceiveLog::defaultLimit;
    QTest::newRow("lone CR and LF")
        << QStringList{"a\rb\nc", "\r", "d"} << ReceiveLog::defaultLimit;
    QTest::newRow("trimmed") << QStringList{"one\r\n", "two\r\n", "three\r", "\nfour\r\n", "five"}
                             << qsizetype(12);
    QTest::newRow("trimmed to nothing")
        << QStringList{"one\r\n", "a very long line without end"} << qsizetype(8);
    // Lines of exactly maxLine characters and longer, with and without their end, check the view's
    // wrapping against display.
    const QString endless(ReceiveLogView::maxLine, u'x');
    QTest::newRow("lines without end")
        << QStringList{endless, endless + u'y', "\r\n", endless, "\r"} << ReceiveLog::defaultLimit;
    QTest::newRow("lines without end, trimmed")
        << QStringList{endless + endless + "z\r\n", "line\r\n", endless, "\r\n"}
        << qsizetype(3 * ReceiveLogView::maxLine);
    // Bursts larger than what goes on screen in one turn.
    QString burst;
    // The burst is at least three slices long, so the view needs several turns to put it on
    // screen.
    while (burst.size() < 3 * ReceiveLogView::slice)
        burst += QStringLiteral("flood 0123456789 abcdefghijklmnopqrstuvwxyz\r\n");
    QTest::newRow("burst") << QStringList{"first\r\n", burst, "s12", "\r\n"}
                           << ReceiveLog::defaultLimit;
    QTest::newRow("burst trimmed while shown")
        << QStringList{burst, burst, "last"} << qsizetype(burst.size() * 3 / 2);
}

void tst_dispatcher::logViewFollowsTheLog()
{
    QFETCH(QStringList, appends);
    QFETCH(qsizetype, limit);

    ReceiveLog trimmedLog(limit);
    QPlainTextEdit edit;
    // The view watches the log and copies each append and trim into the edit, one slice at a time.
    ReceiveLogView view(trimmedLog, edit);
    for (const QString &text : appends)
        trimmedLog.appendRaw(text);
    // Asked for while a burst may still be on its way to the screen: it takes in all of it.
    trimmedLog.selectAll();
    QTRY_VERIFY(!view.isCatchingUp());

    // Appended and trimmed piece by piece, the view shows what the whole log shows at once.
    ReceiveLogView::Cursor fromStart;
    // A fresh Cursor renders the whole remaining log in one call, and the edit must match that
    // exactly.
    QCOMPARE(edit.toPlainText(), ReceiveLogView::display(trimmedLog.text(), fromStart));
    QCOMPARE(edit.textCursor().selectionStart(), 0);
    // The selection runs from 0 to the end, because characterCount counts one paragraph separator
    // beyond the visible text.
    QCOMPARE(edit.textCursor().position(), edit.document()->characterCount() - 1);

    // Some rows end in a lone CR, yet the LF after clear still shows as its own break, so clearing
    // also forgets a CR that was waiting for its LF.
    trimmedLog.clear();
    trimmedLog.appendRaw(QStringLiteral("\nx"));
    QCOMPARE(edit.toPlainText(), QStringLiteral("\nx"));
}

void tst_dispatcher::logDropsItsOldestLinesPastItsLimit()
{
    // appendLine puts CR LF before each line, as the expected ending shows; 50 lines of 6 or 7
    // characters each far exceed the limit of 100.
    ReceiveLog small(100);
    for (int i = 0; i < 50; ++i)
        small.appendLine(QStringLiteral("line %1").arg(i));
    QVERIFY(small.text().size() <= 100);
    QVERIFY(small.text().endsWith(QStringLiteral("\r\nline 49")));
    // Whatever is left starts a line: the cut is always right after a line break.
    QVERIFY(small.text().startsWith(QStringLiteral("line ")));
}

void tst_dispatcher::logIsShownWithOneBreakPerLineEnd_data()
{
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("shown");

    const QString full(ReceiveLogView::maxLine, u'x');
    // CR LF is one break, and a lone CR or a lone LF is a break too.
    QTest::newRow("CR LF") << "a\r\nb"
                           << "a\nb";
    QTest::newRow("lone CR and LF") << "a\rb\nc\n\r"
                                    << "a\nb\nc\n\n";
    // LF followed by CR is two lone line ends, not one pair.
    QTest::newRow("LF CR is two") << "a\n\rb"
                                  << "a\n\nb";
    // A line of exactly maxLine characters gets only its own CR LF break, with no extra wrap.
    QTest::newRow("full line, then its end") << full + "\r\nb" << full + "\nb";
    // Past maxLine a break is inserted, so yz starts a new shown line.
    QTest::newRow("over-long line") << full + "yz" << full + "\nyz";
    QTest::newRow("twice over") << full + full + "q" << full + "\n" + full + "\nq";
}

void tst_dispatcher::logIsShownWithOneBreakPerLineEnd()
{
    QFETCH(QString, log);
    QFETCH(QString, shown);
    ReceiveLogView::Cursor cursor;
    QCOMPARE(ReceiveLogView::display(log, cursor), shown);
}

QTEST_MAIN(tst_dispatcher)
#include "tst_dispatcher.moc"
