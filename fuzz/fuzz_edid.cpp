// The EDID image, view, file and test, then the EDID transfers driven by a device that answers
// through the receive dispatcher.
//
// Input: the whole input is first taken as an EDID file and as a hex view (Latin-1 and UTF-16).
// Then it is read as a script of steps, each an opcode byte (taken mod 14) and its operands: the
// operator opens or closes the dialog, picks a port, starts a download or a read, fills or edits
// the view (only while no transfer runs, as the dialog allows); the device answers the commands
// it has received in order, honestly or with a fault (a dropped answer, a corrupted write, a
// malformed or wrong answer, an answer split in two), says something nobody asked for, or is
// silent long enough for the reply timer to fire.

#include "core/edid/EdidData.h"
#include "core/edid/EdidManager.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/switcher/Switcher.h"
#include "fuzz/FuzzSupport.h"
#include "sim/SimEdid.h"

#include <QMetaObject>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <deque>
#include <functional>
#include <map>
#include <numeric>
#include <optional>

using namespace EdidData;

namespace {

// Two upper-case hexadecimal digits, written here rather than taken from the code under test.
QString hex2(int value)
{
    return QString::asprintf("%02X", value & 0xFF);
}

// The value of two characters read back, by the rule of the view: hexadecimal digits of either
// case, blanks, tabs and line feeds skipped, anything else ends the number.
int valueOf(const QString &unit)
{
    int value = 0;
    for (const QChar c : unit) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\n')
            continue;
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                                                   : -1;
        if (digit < 0)
            break;
        value = value * 16 + digit;
    }
    return value;
}

QString join(const QStringList &list)
{
    return list.join(u'|');
}

// The file, view and test rules on data that no one checked.
void checkData(const QByteArray &content)
{
    const Image file = fromFile(content);
    for (int i = 0; i < size; ++i)
        FUZZ_CHECK(file[i] == (i < content.size() ? quint8(content[i]) : 0));
    FUZZ_CHECK(toFile(file).size() == size);
    FUZZ_CHECK(fromFile(toFile(file)) == file);

    // The Open EDID layout, and the layout a read builds, give back every byte.
    const QString open = openLayout(file);
    FUZZ_CHECK(open.size() == size * 4 + 2 * (size / 16));
    FUZZ_CHECK(byteUnits(open) == size);
    int position = 0;
    FUZZ_CHECK(parse(open, &position) == file);
    FUZZ_CHECK(position >= 1 && qsizetype(position - 1) * 2 <= open.size());
    QString read;
    for (int i = 0; i < size; ++i)
        read += readLayoutUnit(i % 3 ? hex2(file[i]) : hex2(file[i]).toLower(), i + 1);
    FUZZ_CHECK(parse(read) == file);
    FUZZ_CHECK(byteUnits(read) == size);

    // The test: the fixed header first, then one sum over all 256 bytes.
    const bool header =
        file[0] == 0 && file[7] == 0 &&
        std::all_of(file.begin() + 1, file.begin() + 7, [](quint8 b) { return b == 0xFF; });
    const int sum = std::accumulate(file.begin(), file.end(), 0);
    const Outcome outcome = test(file);
    FUZZ_CHECK(outcome == (!header          ? Outcome::FormatError
                           : sum % 256 != 0 ? Outcome::ChecksumError
                                            : Outcome::Pass));

    // A view that no one laid out: parsing never fails, moves forward, and a view holding more
    // than 256 byte units is read no further than its 256th.
    for (const QString &view : {QString::fromLatin1(content), fuzz::utf16(content)}) {
        int end = 0;
        const Image image = parse(view, &end);
        // At least one unit a byte; past the text's end exactly one.
        FUZZ_CHECK(end - 1 >= size);
        FUZZ_CHECK(end - 1 <= (view.size() + 1) / 2 + size);
        const int units = byteUnits(view);
        FUZZ_CHECK(units >= 0 && qsizetype(units) * 2 <= view.size() + 1);
        // A blank completes a last unit of one character without changing its value.
        if (units >= size) {
            const QString padded = view.size() % 2 ? view + u' ' : view;
            FUZZ_CHECK(parse(padded + QStringLiteral("FF  FF")) == image);
        }
        int textPos = 1;
        for (int n = 0; n < std::min(units, 8); ++n) {
            const QStringView unit = nextByteUnit(view, textPos);
            FUZZ_CHECK(unit.size() >= 1 && unit.size() <= 2 && !isSeparator(unit));
            FUZZ_CHECK(image[n] == unitValue(unit));
        }
    }
}

// What the manager shows, with the bounds the dialog's widgets have.
class View : public EdidManager::View {
public:
    QString text;
    QStringList statuses; // every status text since the harness last looked
    bool busy = false;
    std::function<void()> onClose;

    void setViewText(const QString &t) override { text = t; }
    void appendViewText(const QString &t) override { text += t; }
    void setStatus(const QString &t) override { statuses << t; }
    void setProgress(int value) override
    {
        FUZZ_CHECK_MSG(value >= 0 && value <= size, QString::number(value));
    }
    void selectPort(int port) override { FUZZ_CHECK(port >= 0 && port < 8); }
    void setBusy(bool b) override { busy = b; }
    void closeWindow() override { onClose(); }
};

// One command line as the device receives it.
struct Command {
    enum Kind { Other, Select, Write, Read } kind = Other;
    int port = 0;
    bool verify = false; // a selection for the read that verifies a download
    int index = 0;
    QString value;
    QString line;
};

Command parseCommand(const QString &line)
{
    Command command;
    command.line = line;
    const QStringView text(line);
    if (text.startsWith(u"swe ") &&
        (text.size() == 5 || (text.size() == 7 && text.endsWith(u" 1"))) && text[4] >= u'0' &&
        text[4] <= u'7') {
        command.kind = Command::Select;
        command.port = text[4].unicode() - u'0';
        command.verify = text.size() == 7;
    } else if (text.startsWith(u"wed ")) {
        const qsizetype blank = text.indexOf(u' ', 4);
        command.index = blank < 0 ? -1 : fuzz::hexIndex(text.sliced(4, blank - 4));
        if (command.index >= 0) {
            command.kind = Command::Write;
            command.value = text.sliced(blank + 1).toString();
        }
    } else if (text.startsWith(u"red ") && text.size() > 5 && text.endsWith(u' ')) {
        command.index = fuzz::hexIndex(text.sliced(4, text.size() - 5));
        if (command.index >= 0)
            command.kind = Command::Read;
    }
    return command;
}

class Harness {
public:
    Harness()
    {
        view.onClose = [this] { closeDialog(); };
        memory.fill(SimEdid::sample());
        openDialog();
    }

    void run(fuzz::Input &in);

private:
    enum class Fault { None, Drop, CorruptWrite, Malformed, WrongValue, Split };

    void openDialog();
    void closeDialog();
    bool operatorMayAct() const { return dialogOpen && !manager.isBusy(); }
    void setView(const QString &text);
    void deliver(const QByteArray &reply, bool unasked);
    void answer(Fault fault, fuzz::Input &in);
    void takeNewLines();
    void afterStep();
    void checkDownloadOk() const;

    fuzz::Port port;
    fuzz::Prompts prompts;
    QTemporaryDir dir;
    Switcher switcher{port, prompts, QDir(dir.path())};
    Link &link = switcher.link();
    View view;
    EdidManager manager{switcher, view};
    bool dialogOpen = false;

    // The device: eight EDID memories, the port selected, the commands received and not answered.
    std::array<Image, 8> memory{};
    int selected = 0;
    std::deque<Command> queue;
    qsizetype linesTaken = 0;

    // The transfer under way, as the harness sees it.
    std::optional<Image> downloading; // the view's bytes when the download started
    int nextWrite = 0;                // index the next "wed" must carry
    // Per index, the value of the last well-formed read answer of the running read.
    std::map<int, QString> readBack;
    bool clean = true;  // no stale answer in flight and nothing said unasked since the read began
    bool honest = true; // every answer of the running read was right and well-formed
    bool verifying = false;
};

void Harness::openDialog()
{
    link.state.edidMode = 1;
    link.send(DeviceModes::enterCommand(DeviceMode::Edid));
    dialogOpen = true;
    manager.opening();
    takeNewLines();
}

void Harness::closeDialog()
{
    // As the dialog does when it closes, then the main window.
    manager.closing();
    dialogOpen = false;
    link.send(DeviceModes::leaveCommand(DeviceMode::Edid));
    link.state.edidMode = 0;
}

void Harness::setView(const QString &text)
{
    if (operatorMayAct()) {
        view.text = text;
        manager.viewEdited(text);
    }
}

// Queues what the manager sent and checks that every line is one the device understands.
void Harness::takeNewLines()
{
    for (; linesTaken < port.writes.size(); ++linesTaken) {
        const QString line = port.line(linesTaken);
        fuzz::trace(QStringLiteral("sent: ") + line);
        const Command command = parseCommand(line);
        const bool ownLine = line == QStringLiteral("edm") || line == QStringLiteral("edo");
        FUZZ_CHECK_MSG(command.kind != Command::Other || ownLine, line);
        if (command.kind == Command::Select) {
            // A new transfer: its answers are trusted only if nothing older is still in flight.
            clean = queue.empty();
            honest = true;
            readBack.clear();
            verifying = command.verify;
            nextWrite = 0;
            if (!verifying && manager.start_Load == 1) {
                int position = 1;
                downloading = parse(view.text, &position);
            } else if (!verifying) {
                downloading.reset();
            }
        } else if (command.kind == Command::Write) {
            // A download sends the bytes of the view as it stood at the start, in order.
            FUZZ_CHECK(downloading.has_value());
            FUZZ_CHECK_MSG(command.index == nextWrite, line);
            FUZZ_CHECK_MSG(unitValue(command.value) == (*downloading)[command.index], line);
            ++nextWrite;
        }
        queue.push_back(command);
    }
}

void Harness::deliver(const QByteArray &reply, bool unasked)
{
    if (unasked)
        clean = false;
    fuzz::trace(QStringLiteral("reply: ") + QString::fromLatin1(reply.toPercentEncoding(" ")));
    link.dispatcher.dispatch(reply);
    afterStep();
}

// The device answers the oldest command it has not answered yet.
void Harness::answer(Fault fault, fuzz::Input &in)
{
    if (queue.empty())
        return;
    const Command command = queue.front();
    queue.pop_front();
    QByteArray reply;
    switch (command.kind) {
    case Command::Select:
        selected = command.port;
        reply = "rdy";
        break;
    case Command::Write: {
        bool ok = false;
        int value = command.value.toInt(&ok, 16);
        if (fault == Fault::CorruptWrite)
            value ^= 1 << (in.byte() % 8);
        memory[selected][command.index] = quint8(ok || fault == Fault::CorruptWrite ? value : 0);
        reply = "ok";
        break;
    }
    case Command::Read:
        reply = "ok " + hex2(memory[selected][command.index]).toLatin1();
        break;
    case Command::Other:
        reply = command.line.toLatin1();
        break;
    }
    switch (fault) {
    case Fault::None:
    case Fault::CorruptWrite:
        break;
    case Fault::Drop:
        return;
    case Fault::Malformed: {
        static const std::array<QByteArray, 12> malformed{
            "ok\r\n", "ok 3C\r\n", "ok 3",  "",    "err",         "rdy",
            "ok",     "ok \r\n",   "ok   ", "edo", "ok \xb0\xb1", "ok 3c"};
        const QByteArray &bad = malformed[in.byte() % malformed.size()];
        // Lower-case digits are the right value, written otherwise.
        reply = bad == "ok 3c" ? reply.toLower() : bad;
        honest = false;
        break;
    }
    case Fault::WrongValue:
        if (command.kind == Command::Read)
            reply = "ok " + in.bytes(2);
        honest = false;
        break;
    case Fault::Split: {
        const qsizetype cut = reply.isEmpty() ? 0 : in.byte() % reply.size();
        honest = false;
        deliver(reply.left(cut), false);
        reply = reply.mid(cut);
        break;
    }
    }
    const QString seen = bytes2BSTR(reply);
    if (command.kind == Command::Read && seen.size() == 5 && seen.startsWith(QStringLiteral("ok ")))
        readBack[command.index] = seen.mid(3);
    // Two characters that only separate bytes in the view cannot stand there as a byte: the read
    // appends them all the same and every later byte moves up one place. Only further wrong
    // answers could make such a read pass, so the run no longer vouches for the verification.
    if (seen == QStringLiteral("ok   ") || seen == QStringLiteral("ok \r\n"))
        clean = false;
    deliver(reply, false);
}

// "Download OK!" promises that every byte read back equals, as a value, the byte that was sent.
void Harness::checkDownloadOk() const
{
    FUZZ_CHECK(downloading.has_value());
    FUZZ_CHECK(manager.sent() == *downloading);
    FUZZ_CHECK(test(*downloading) == Outcome::Pass);
    if (!clean)
        return;
    for (int i = 0; i < size; ++i) {
        const auto answer = readBack.find(i);
        FUZZ_CHECK_MSG(answer != readBack.end(), QStringLiteral("byte %1 never read back").arg(i));
        FUZZ_CHECK_MSG(valueOf(answer->second) == (*downloading)[i],
                       QStringLiteral("byte %1 read back as \"%2\", sent as %3")
                           .arg(i)
                           .arg(answer->second)
                           .arg(hex2((*downloading)[i])));
    }
}

void Harness::afterStep()
{
    takeNewLines();
    FUZZ_CHECK(manager.slave >= 0 && manager.slave <= size);
    FUZZ_CHECK(manager.edid_Len >= 0 && manager.edid_Len <= size);
    FUZZ_CHECK(manager.text_Pos >= 1);
    FUZZ_CHECK(manager.start_Load <= 1 && manager.start_Read <= 1 && manager.Verify <= 1);
    FUZZ_CHECK(view.busy == manager.isBusy());
    for (const QString &status : std::as_const(view.statuses)) {
        fuzz::trace(QStringLiteral("status: ") + status);
        if (status == QStringLiteral("Download OK!")) {
            FUZZ_CHECK_MSG(verifying, join(view.statuses));
            checkDownloadOk();
        }
        // A plain read that ran against an honest device shows what the device holds.
        if (status == QStringLiteral("Read OK!") && !verifying && clean && honest) {
            FUZZ_CHECK(byteUnits(view.text) == size);
            const Image shown = parse(view.text);
            for (int i = 0; i < size; ++i)
                FUZZ_CHECK(readBack.count(i) && shown[i] == readBack.at(i).toInt(nullptr, 16));
        }
    }
    view.statuses.clear();
}

void Harness::run(fuzz::Input &in)
{
    while (!in.atEnd()) {
        const std::uint8_t op = in.byte();
        switch (op % 14) {
        case 0:
            if (!dialogOpen)
                openDialog();
            break;
        case 1:
            if (dialogOpen)
                closeDialog();
            break;
        case 2:
            if (operatorMayAct())
                manager.choosePort(in.byte() % 8);
            break;
        case 3:
            if (operatorMayAct())
                manager.startDownload();
            break;
        case 4:
            if (operatorMayAct())
                manager.startRead();
            break;
        case 5: {
            // A file opened: the sample with a few bytes changed, its sum put right on request.
            Image image = SimEdid::sample();
            const int changes = in.byte() % 4;
            for (int n = 0; n < changes; ++n) {
                const int index = in.byte();
                image[index] = in.byte();
            }
            if (op & 0x80) {
                const int sum = std::accumulate(image.begin(), image.end() - 1, 0);
                image[size - 1] = quint8(256 - sum % 256);
            }
            setView(openLayout(image));
            break;
        }
        case 6:
            setView(QString::fromLatin1(in.counted()));
            break;
        case 7:
            // The operator overtypes one unit of the view.
            if (operatorMayAct() && !view.text.isEmpty()) {
                const qsizetype at = (in.byte() * 4) % view.text.size();
                const QString typed = QString::fromLatin1(in.bytes(2));
                view.text.replace(at, typed.size(), typed);
                manager.viewEdited(view.text);
            }
            break;
        case 8: {
            const int answers = 1 + in.byte() * 4;
            for (int n = 0; n < answers && !queue.empty(); ++n)
                answer(Fault::None, in);
            break;
        }
        case 9:
            answer(Fault(in.byte() % 6), in);
            break;
        case 10:
            deliver(in.counted(15), true);
            break;
        case 11:
            // Time passes: a reply timer that runs fires.
            if (manager.Timer1.isActive()) {
                QMetaObject::invokeMethod(&manager.Timer1, "timeout");
                afterStep();
            }
            break;
        case 12:
            answer(Fault::None, in);
            break;
        case 13:
            // A long silence lets everything in flight get lost.
            queue.clear();
            break;
        }
        takeNewLines();
        afterStep();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    checkData(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    Harness harness;
    fuzz::Input in(data, size);
    harness.run(in);
    return 0;
}
