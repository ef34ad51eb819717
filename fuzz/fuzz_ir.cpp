// The IR code checks and the IR code transfers, driven by a device that answers through the
// receive dispatcher.
//
// Input: the whole input is first cut into short texts for the code checks. Then it is read as a
// script of steps, each an opcode byte (taken mod 12) and its operands: the operator opens or
// closes the dialog, focuses or fills cells, fills the table with valid codes, reads or writes;
// the device answers the commands it has received in order, honestly or with a fault (a dropped
// answer, a corrupted write, a malformed or wrong answer, an answer split in two), says something
// nobody asked for, or passes on a key press from a remote.

#include "core/ir/IrCodes.h"
#include "core/ir/IrManager.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/switcher/Switcher.h"
#include "fuzz/FuzzSupport.h"
#include "ui/ir/IrSet.h"

#include <QSet>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>

using namespace IrCodes;

namespace {

// A code's value by the cell rule, worked out here: one or two hexadecimal digits.
std::optional<int> codeValue(const QString &text)
{
    if (text.isEmpty() || text.size() > 2)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const int digit = u >= u'0' && u <= u'9'   ? u - u'0'
                          : u >= u'A' && u <= u'F' ? u - u'A' + 10
                          : u >= u'a' && u <= u'f' ? u - u'a' + 10
                                                   : -1;
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}

void checkCodes(const QString &text)
{
    for (qsizetype start = 0; start < std::min<qsizetype>(text.size(), 64); ++start) {
        for (qsizetype length = 0; length <= 3 && start + length <= text.size(); ++length) {
            const QString code = text.mid(start, length);
            const auto expected = codeValue(code);
            FUZZ_CHECK(panduanHex(code) == expected.has_value());
            FUZZ_CHECK(value(code) == expected);
            const QString other = text.mid(start + length, 2);
            FUZZ_CHECK(sameCode(code, other) == sameCode(other, code));
            FUZZ_CHECK(sameCode(code, other) == (expected && expected == codeValue(other)));
        }
        const QChar c = text[start];
        FUZZ_CHECK(acceptsKey(c) == (c == u'\b' || codeValue(QString(c)).has_value()));
    }
}

// The table's cells stand apart and are named apart.
void checkCells()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QList<QRect> places;
    QStringList names;
    for (int i = 0; i < count; ++i) {
        const QRect place = IrSet::cellGeometry(i);
        for (const QRect &other : places)
            FUZZ_CHECK_MSG(!place.intersects(other), QString::number(i));
        places << place;
        names << cellName(i);
    }
    FUZZ_CHECK(QSet<QString>(names.begin(), names.end()).size() == count);
    FUZZ_CHECK(inputKey(8, 8) == 64 && arrowKey(1, false) == 65 && arrowKey(8, true) == lastIndex);
}

QString hex2(int value)
{
    return QString::asprintf("%02X", value & 0xFF);
}

// What the manager shows, with the bounds the dialog's widgets have.
class View : public IrManager::View {
public:
    QStringList cells = QStringList(count, QString());
    QStringList statuses; // every status text since the harness last looked
    std::function<void()> onClose;

    static void checkIndex(int index)
    {
        FUZZ_CHECK_MSG(index >= 0 && index < count, QString::number(index));
    }
    // A cell holds two characters at most; the manager learns what it holds, as from the dialog.
    void setCellText(int index, const QString &text) override
    {
        checkIndex(index);
        cells[index] = text.left(2);
        if (manager)
            manager->cellEdited(index, cells[index]);
    }
    IrManager *manager = nullptr;
    void setCellMark(int index, Mark) override { checkIndex(index); }
    void focusCell(int index) override { FUZZ_CHECK(index >= 1 && index <= lastIndex); }
    void setCstCode(const QString &) override {}
    void setDataCode(const QString &) override {}
    void setStatus(const QString &text) override { statuses << text; }
    void setProgress(int value) override
    {
        FUZZ_CHECK_MSG(value >= 0 && value < lastIndex, QString::number(value));
    }
    void closeWindow() override { onClose(); }
};

struct Command {
    enum Kind { Other, Read, Write, Save } kind = Other;
    int index = 0;
    QString code;
    QString line;
};

Command parseCommand(const QString &line)
{
    Command command;
    command.line = line;
    const QStringView text(line);
    if (text.startsWith(u"ric ")) {
        command.index = fuzz::hexIndex(text.sliced(4));
        if (command.index >= 0)
            command.kind = Command::Read;
    } else if (text.startsWith(u"wic ")) {
        const qsizetype blank = text.indexOf(u' ', 4);
        command.index = blank < 0 ? -1 : fuzz::hexIndex(text.sliced(4, blank - 4));
        if (command.index >= 0) {
            command.kind = Command::Write;
            command.code = text.sliced(blank + 1).toString();
        }
    } else if (text == u"sav") {
        command.kind = Command::Save;
    }
    return command;
}

class Harness {
public:
    Harness()
    {
        view.onClose = [this] { closeDialog(); };
        view.manager = &manager;
        for (int i = 0; i < count; ++i)
            table[i] = (i * 37 + 5) & 0xFF;
        openDialog();
    }

    void run(fuzz::Input &in);

private:
    enum class Fault { None, Drop, CorruptWrite, Malformed, WrongValue, Split };

    void openDialog();
    void closeDialog();
    void edited() { clean = false; }
    void writeCode();
    void deliver(const QByteArray &reply);
    void answer(Fault fault, fuzz::Input &in);
    void takeNewLines();
    void afterStep();

    fuzz::Port port;
    fuzz::Prompts prompts;
    QTemporaryDir dir;
    Switcher switcher{port, prompts, QDir(dir.path())};
    Link &link = switcher.link();
    View view;
    IrManager manager{switcher, view};
    bool dialogOpen = false;

    // The device: its code table and the commands received and not answered.
    std::array<int, count> table{};
    std::deque<Command> queue;
    qsizetype linesTaken = 0;

    bool verifying = false;
    // Per index, the code of the last "rok" answer of the running read or verification.
    std::map<int, QString> readBack;
    bool clean = true;  // nothing stale in flight, nothing unasked, no cell edited since the start
    bool honest = true; // every answer since the start was right and well-formed
    bool wellFormed = true; // every answer since the start was the one its command asks for
};

void Harness::openDialog()
{
    link.state.irMode = 1;
    link.send(DeviceModes::enterCommand(DeviceMode::Ir));
    dialogOpen = true;
    manager.opening();
}

void Harness::closeDialog()
{
    // As the dialog does when it closes, then the main window.
    manager.closing();
    dialogOpen = false;
    link.send(DeviceModes::leaveCommand(DeviceMode::Ir));
    link.state.irMode = 0;
}

// The write check passes exactly when every cell holds a code and no two data cells hold the same
// one; it marks every cell that is no code and every data cell whose code stands twice.
void Harness::writeCode()
{
    bool valid = true;
    std::map<int, int> dataValues;
    for (int i = 0; i < count; ++i) {
        const auto v = codeValue(view.cells[i]);
        valid = valid && v.has_value();
        if (v && i > 0)
            ++dataValues[*v];
    }
    const bool distinct = std::all_of(dataValues.begin(), dataValues.end(),
                                      [](const auto &entry) { return entry.second == 1; });
    const qsizetype before = port.writes.size();
    manager.writeCode();
    const bool sent = port.writes.size() > before;
    FUZZ_CHECK_MSG(sent == (valid && distinct), view.cells.join(u','));
    for (int i = 0; i < count; ++i) {
        const auto v = codeValue(view.cells[i]);
        if (!v)
            FUZZ_CHECK(manager.mark(i) == Mark::Format);
        else if (i > 0 && dataValues[*v] > 1)
            FUZZ_CHECK(manager.mark(i) == Mark::Duplicate);
    }
}

void Harness::takeNewLines()
{
    for (; linesTaken < port.writes.size(); ++linesTaken) {
        const QString line = port.line(linesTaken);
        fuzz::trace(QStringLiteral("sent: ") + line);
        const Command command = parseCommand(line);
        const bool ownLine = line == QStringLiteral("irm") || line == QStringLiteral("iro");
        FUZZ_CHECK_MSG(command.kind != Command::Other || ownLine, line);
        switch (command.kind) {
        case Command::Read:
            // Each index is the one the transfer stands at: 0 at a start, one up per step.
            FUZZ_CHECK_MSG(command.index == link.state.codeInt && command.index <= lastIndex, line);
            if (command.index == 0) {
                verifying = manager.method == 1;
                readBack.clear();
                clean = queue.empty();
                if (!verifying)
                    honest = wellFormed = true;
            }
            break;
        case Command::Write:
            // A write sends the cells as they stand.
            FUZZ_CHECK_MSG(command.index == link.state.codeInt && command.index <= lastIndex, line);
            FUZZ_CHECK_MSG(command.code == view.cells[command.index], line);
            if (command.index == 0) {
                clean = queue.empty();
                honest = wellFormed = true;
            }
            break;
        case Command::Save: {
            // The table is saved only after every code came back as the cell holds it.
            FUZZ_CHECK(verifying && manager.method == 1);
            FUZZ_CHECK(link.state.codeInt == count);
            // An answer with the wrong keyword is taken for what its keyword says; no check can
            // follow a device that does that.
            if (!clean || !wellFormed)
                break;
            for (int i = 0; i < count; ++i) {
                const auto answer = readBack.find(i);
                FUZZ_CHECK_MSG(answer != readBack.end(),
                               QStringLiteral("code %1 never read back").arg(i));
                const auto cell = codeValue(view.cells[i]);
                const auto back = codeValue(answer->second.trimmed());
                FUZZ_CHECK_MSG(cell && back == cell,
                               QStringLiteral("code %1 read back as \"%2\", cell holds \"%3\"")
                                   .arg(i)
                                   .arg(answer->second, view.cells[i]));
            }
            break;
        }
        case Command::Other:
            break;
        }
        queue.push_back(command);
    }
}

void Harness::deliver(const QByteArray &reply)
{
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
    case Command::Read:
        reply = "rok " + hex2(table[command.index]).toLatin1();
        break;
    case Command::Write: {
        int value = command.code.toInt(nullptr, 16);
        if (fault == Fault::CorruptWrite)
            value ^= 1 << (in.byte() % 8);
        table[command.index] = value & 0xFF;
        reply = "wok";
        break;
    }
    case Command::Save:
        return;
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
        static const std::array<QByteArray, 10> malformed{
            "rok", "rok 1", "wok\r\n", "", "rox 00", "iro", "irm", "rok \r\n", "rok 0a", "wok"};
        reply = malformed[in.byte() % malformed.size()];
        honest = wellFormed = false;
        break;
    }
    case Fault::WrongValue:
        if (command.kind == Command::Read)
            reply = "rok " + in.bytes(2);
        honest = false;
        break;
    case Fault::Split: {
        const qsizetype cut = reply.isEmpty() ? 0 : in.byte() % reply.size();
        honest = wellFormed = false;
        deliver(reply.left(cut));
        reply = reply.mid(cut);
        break;
    }
    }
    const QString seen = bytes2BSTR(reply);
    if (command.kind == Command::Read && seen.startsWith(QStringLiteral("rok")))
        readBack[command.index] = seen.mid(4, 2);
    deliver(reply);
}

void Harness::afterStep()
{
    takeNewLines();
    FUZZ_CHECK(manager.codefocus >= 1 && manager.codefocus <= lastIndex);
    FUZZ_CHECK(link.state.codeInt >= 0 && link.state.codeInt <= count);
    FUZZ_CHECK(manager.method == 0 || manager.method == 1);
    for (const QString &status : std::as_const(view.statuses)) {
        fuzz::trace(QStringLiteral("status: ") + status);
        // A read from an honest device fills the cells with what it sent.
        if (status == QStringLiteral("Read OK!") && !verifying && clean && honest) {
            for (int i = 0; i < count; ++i)
                FUZZ_CHECK(readBack.count(i) && view.cells[i] == readBack.at(i));
        }
    }
    view.statuses.clear();
}

void Harness::run(fuzz::Input &in)
{
    while (!in.atEnd()) {
        const std::uint8_t op = in.byte();
        switch (op % 12) {
        case 0:
            if (!dialogOpen)
                openDialog();
            break;
        case 1:
            if (dialogOpen)
                closeDialog();
            break;
        case 2:
            if (dialogOpen)
                manager.focusRule(in.byte() % count);
            break;
        case 3:
            // The operator types or pastes into a cell, which takes the focus first.
            if (dialogOpen) {
                const int index = in.byte() % count;
                manager.focusRule(index);
                view.setCellText(index, QString::fromLatin1(in.bytes(op >> 6 & 3)));
                edited();
            }
            break;
        case 4:
            // A valid table: distinct data codes, some of one digit or in lower case.
            if (dialogOpen) {
                const int step = in.byte() | 1;
                const int offset = in.byte();
                for (int i = 0; i < count; ++i) {
                    const int code = (i * step + offset) & 0xFF;
                    QString text =
                        code < 16 && (op & 0x80) ? QString::number(code, 16) : hex2(code);
                    view.setCellText(i, op & 0x40 ? text.toLower() : text);
                }
                edited();
            }
            break;
        case 5:
            if (dialogOpen)
                manager.startRead();
            break;
        case 6:
            if (dialogOpen)
                writeCode();
            break;
        case 7: {
            const int answers = 1 + in.byte() * 2;
            for (int n = 0; n < answers && !queue.empty(); ++n)
                answer(Fault::None, in);
            break;
        }
        case 8:
            answer(Fault(in.byte() % 6), in);
            break;
        case 9:
            clean = false;
            deliver(in.counted(15));
            break;
        case 10: {
            // A key press on a remote: its custom and data codes.
            const QByteArray codes = in.bytes(4);
            if (link.state.irMode == 1)
                edited();
            deliver("rir " + codes.left(2) + ' ' + codes.mid(2));
            break;
        }
        case 11:
            answer(Fault::None, in);
            break;
        }
        afterStep();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    checkCells();
    const QByteArray whole(reinterpret_cast<const char *>(data), qsizetype(size));
    checkCodes(QString::fromLatin1(whole));
    checkCodes(fuzz::utf16(whole));
    Harness harness;
    fuzz::Input in(data, size);
    harness.run(in);
    return 0;
}
