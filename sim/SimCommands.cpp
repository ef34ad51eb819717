/*
 * Parses the simulator's one-line control commands and applies them to a SimDevice. run splits off
 * the first word and either flips a fault flag found through knob or hands the rest to runIr,
 * runEdid or one of its own branches. Every answer echoes the command's word. Commands that make
 * the device speak go through device.send; the others only change the switcher's state, its faults
 * or the device timing. A bad argument gets a usage reply and changes nothing.
 */
#include "sim/SimCommands.h"

#include "core/link/Protocol.h"
#include "sim/SimDevice.h"

#include <QStringList>

namespace SimCommands {

namespace {

// Maps a fault word to the flag it toggles, so run handles all four on/off knobs in one branch;
// any other word gives nullptr and run moves on.
bool *knob(SimSwitcher::Faults &faults, const QString &name)
{
    if (name == u"silent")
        return &faults.silent;
    if (name == u"high")
        return &faults.highBytes;
    if (name == u"split")
        return &faults.splitReply;
    if (name == u"double")
        return &faults.doubleReply;
    return nullptr;
}

// Key codes are read in base 16 and each must be 0 to 255: ir key 1A ff sends the learn reply for
// custom 26 and data 255, and echoes the words as typed.
QString runIr(SimDevice &device, const QString &what)
{
    SimSwitcher &sw = device.switcher();
    const QStringList words = what.split(u' ', Qt::SkipEmptyParts);
    const QString knobName = words.value(0);
    bool ok = false, ok2 = false;
    const int first = words.value(1).toInt(&ok, 16);
    const int second = words.value(2).toInt(&ok2, 16);
    if (knobName == u"key" && ok && ok2 && first >= 0 && first <= 255 && second >= 0 &&
        second <= 255) {
        device.send(sw.learn(first, second));
        return QStringLiteral("ir key %1 %2").arg(words[1], words[2]);
    }
    if (knobName == u"wrong") {
        bool indexOk = false;
        const int index = words.value(1).toInt(&indexOk);
        // A missing or non-numeric index, such as off, stores -1; any number, negative ones
        // included, is stored as given.
        sw.faults.irWrongAt = indexOk ? index : -1;
        return QStringLiteral("ir wrong %1").arg(sw.faults.irWrongAt);
    }
    if (knobName == u"leave") {
        device.send(sw.leaveIrMode());
        return QStringLiteral("ir leave");
    }
    if (knobName == u"dump" || knobName == u"saved") {
        QStringList codes;
        // Each code is printed as two upper-case hex digits, so 10 becomes 0A; dump lists irCodes
        // and saved lists savedIrCodes.
        for (const int code : knobName == u"dump" ? sw.irCodes : sw.savedIrCodes)
            codes << QString::number(code, 16).rightJustified(2, u'0').toUpper();
        return QStringLiteral("ir %1 ").arg(knobName) + codes.join(u' ');
    }
    return QStringLiteral(
        "ir: key <custom> <data> (hexadecimal); wrong <index|off>; leave; dump; saved");
}

// number and ok are parsed once from the second word and serve late, bad, corrupt and dump, each
// of which checks its own range.
QString runEdid(SimDevice &device, const QString &what)
{
    SimSwitcher &sw = device.switcher();
    SimSwitcher::Faults &faults = sw.faults;
    const QStringList words = what.split(u' ', Qt::SkipEmptyParts);
    const QString knobName = words.value(0);
    const QString arg = words.value(1);
    bool ok = false;
    const int number = arg.toInt(&ok);
    // Sets the given flag only for the exact words on or off; anything else leaves it unchanged
    // and asks again.
    const auto flag = [&](bool &knob) {
        if (arg != u"on" && arg != u"off")
            return QStringLiteral("edid %1: say on or off").arg(knobName);
        knob = arg == u"on";
        return QStringLiteral("edid %1 %2").arg(knobName, arg);
    };
    if (knobName == u"noready")
        return flag(faults.noReady);
    if (knobName == u"lower")
        return flag(faults.lowerCase);
    if (knobName == u"okcrlf")
        return flag(faults.okLineEnd);
    if (knobName == u"late" && ok && number >= 0) {
        faults.readyDelayMs = number;
        return QStringLiteral("edid late %1").arg(number);
    }
    if (knobName == u"bad" && ok && number >= 0 && number <= 255) {
        bool timesOk = false;
        // times defaults to 1 when left out, so edid bad 12 3 makes the answer for byte 12 bad
        // three times in a row; 0 times is accepted.
        const int times = words.value(2, QStringLiteral("1")).toInt(&timesOk);
        if (!timesOk || times < 0)
            return QStringLiteral("edid bad: say edid bad <index> [times]");
        faults.badAt = number;
        faults.badTimes = times;
        return QStringLiteral("edid bad %1 %2").arg(number).arg(times);
    }
    if (knobName == u"corrupt") {
        if (arg == u"off") {
            faults.corrupt.clear();
            faults.corruptPort = -1;
            return QStringLiteral("edid corrupt off");
        }
        bool amountOk = false;
        bool portOk = false;
        const int amount = words.value(2, QStringLiteral("1")).toInt(&amountOk);
        // amount defaults to 1 and port to -1 for no particular port; each command adds or
        // replaces one map entry, but the single port field is overwritten every time.
        const int port = words.value(3, QStringLiteral("-1")).toInt(&portOk);
        if (!ok || number < 0 || number > 255 || !amountOk || !portOk || port < -1 || port > 7)
            return QStringLiteral("edid corrupt: say edid corrupt <index> [amount] [port] or edid "
                                  "corrupt off");
        faults.corrupt[number] = amount;
        faults.corruptPort = port;
        return port < 0
                   ? QStringLiteral("edid corrupt %1 %2").arg(number).arg(amount)
                   : QStringLiteral("edid corrupt %1 %2 port %3").arg(number).arg(amount).arg(port);
    }
    if (knobName == u"leave") {
        device.send(sw.leaveEdidMode());
        return QStringLiteral("edid leave");
    }
    if (knobName == u"dump" && ok && number >= 0 && number <= 7) {
        // Only ports 0 to 7 are accepted, and the block's 256 bytes come out as 512 upper-case hex
        // digits.
        const auto &block = sw.edid[number];
        return QStringLiteral("edid dump ") +
               QString::fromLatin1(
                   QByteArray(reinterpret_cast<const char *>(block.data()), 256).toHex().toUpper());
    }
    return QStringLiteral("edid: noready|lower|okcrlf on|off; late <ms>; bad <index> [times]; "
                          "corrupt <index> [amount] [port] | corrupt off; leave; dump <port>");
}

} // namespace

// Repeats the 64-byte line until there are at least count bytes, then cuts to count: flood 100
// gives one full line and the first 36 bytes of the next, without its CR LF, and count 0 gives
// nothing.
QByteArray floodBytes(qsizetype count, bool raw)
{
    if (raw)
        return QByteArray(count, 'x');
    static const QByteArray line =
        "flood 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQR\r\n";
    QByteArray bytes;
    bytes.reserve(count);
    while (bytes.size() < count)
        bytes += line;
    bytes.truncate(count);
    return bytes;
}

QString help()
{
    return QStringLiteral(
        "help: silent|high|split|double on|off; routes; heard; traffic; send <text with \\r \\n "
        "\\t \\\\ "
        "\\xNN>; delay <ms>: answer each command this late; busy <ms>: lose a command that comes "
        "within ms of the last reply; lag <ms>: each reply's first byte alone, the rest ms later; "
        "dropped; flood <bytes> [raw]; ir ... (ir help); edid ... (edid help); lose; quit");
}

// Fails on any character above U+00FF, because each output byte is one Latin-1 character, and also
// on a trailing backslash or an unknown escape letter.
QByteArray unescape(const QString &text, bool *ok)
{
    QByteArray out;
    *ok = true;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() > 0xFF) {
            *ok = false;
            return {};
        }
        if (c != u'\\') {
            out.append(static_cast<char>(c.unicode()));
            continue;
        }
        if (++i >= text.size()) {
            *ok = false;
            return {};
        }
        switch (text[i].unicode()) {
        case u'r':
            out.append('\r');
            break;
        case u'n':
            out.append('\n');
            break;
        case u't':
            out.append('\t');
            break;
        case u'\\':
            out.append('\\');
            break;
        case u'x': {
            bool hexOk = false;
            // \xNN takes exactly the next two characters as hex, so \x41 gives byte 0x41; the
            // length check fails the escape when fewer than two characters follow the x.
            const int value = text.mid(i + 1, 2).toInt(&hexOk, 16);
            if (!hexOk || i + 2 >= text.size()) {
                *ok = false;
                return {};
            }
            out.append(static_cast<char>(value));
            i += 2;
            break;
        }
        default:
            *ok = false;
            return {};
        }
    }
    return out;
}

QString run(SimDevice &device, const QString &line)
{
    const QString trimmed = line.trimmed();
    const QString word = trimmed.section(u' ', 0, 0);
    const QString rest = trimmed.section(u' ', 1);
    if (word.isEmpty())
        return {};
    // A knob needs exactly on or off as the whole rest of the line, so silent on now is refused.
    if (bool *flag = knob(device.switcher().faults, word)) {
        if (rest != u"on" && rest != u"off")
            return QStringLiteral("%1: say on or off").arg(word);
        *flag = rest == u"on";
        return QStringLiteral("%1 %2").arg(word, rest);
    }
    if (word == u"settings") {
        const SimSwitcher &sw = device.switcher();
        // wiring is shown as two lower-case hex digits, so 5 becomes 05. It is followed either by
        // dhcp or by the four address parts.
        return QStringLiteral("settings mode %1 wiring %2 %3")
            .arg(sw.mode)
            .arg(sw.wiring, 2, 16, QLatin1Char('0'))
            .arg(sw.dhcp ? QStringLiteral("dhcp")
                         : QStringLiteral("address %1.%2.%3.%4")
                               .arg(sw.address[0])
                               .arg(sw.address[1])
                               .arg(sw.address[2])
                               .arg(sw.address[3]));
    }
    if (word == u"routes") {
        QStringList inputs;
        for (const int input : device.switcher().routes)
            inputs << QString::number(input);
        return QStringLiteral("routes ") + inputs.join(u' ');
    }
    if (word == u"front") {
        // A route changed at the front panel or by the remote: the device tells nobody.
        bool outputOk = false, inputOk = false;
        // Outputs and inputs are numbered 1 to 8 here, but routes is indexed from 0, so front 3 5
        // stores input 5 at routes[2].
        const int output = trimmed.section(u' ', 1, 1).toInt(&outputOk);
        const int input = trimmed.section(u' ', 2, 2).toInt(&inputOk);
        if (!outputOk || !inputOk || output < 1 || output > 8 || input < 1 || input > 8)
            return QStringLiteral("front: say front <output 1-8> <input 1-8>");
        device.switcher().routes[output - 1] = input;
        return QStringLiteral("front %1 %2").arg(output).arg(input);
    }
    if (word == u"heard")
        return QStringLiteral("heard ") + hexBytes(device.heard());
    if (word == u"traffic") {
        const SimDevice::Traffic traffic = device.traffic();
        return QStringLiteral("traffic %1 %2 %3")
            .arg(traffic.hostBytes)
            .arg(traffic.deviceBytes)
            .arg(traffic.answers);
    }
    if (word == u"send") {
        bool ok = false;
        // The text is cut from the untrimmed line, so spaces at its end are sent too; a bad escape
        // sends nothing.
        const QByteArray bytes = unescape(line.section(u' ', 1), &ok);
        if (!ok)
            return QStringLiteral("send: bad escape");
        device.send(bytes);
        return QStringLiteral("send %1").arg(bytes.size());
    }
    if (word == u"ir")
        return runIr(device, trimmed.section(u' ', 1));
    if (word == u"edid")
        return runEdid(device, trimmed.section(u' ', 1));
    if (word == u"flood") {
        bool ok = false;
        // The count must be 0 to floodLimit and the optional third word must be raw; flood 1000
        // raw sends 1000 x bytes with no line ends.
        const qsizetype count = trimmed.section(u' ', 1, 1).toLongLong(&ok);
        const QString kind = trimmed.section(u' ', 2, 2);
        if (!ok || count < 0 || count > floodLimit || (!kind.isEmpty() && kind != u"raw"))
            return QStringLiteral("flood: say flood <bytes up to %1> [raw]").arg(floodLimit);
        device.send(floodBytes(count, kind == u"raw"));
        return QStringLiteral("flood %1").arg(count);
    }
    if (word == u"delay" || word == u"busy" || word == u"lag") {
        bool ok = false;
        // off stands for 0, and any other rest must be a number from 0 to 60000. The conditional
        // below picks which field takes it: delay and busy go to device.timing, lag to the
        // switcher's faults.
        const int ms = rest == u"off" ? 0 : rest.toInt(&ok);
        if ((!ok && rest != u"off") || ms < 0 || ms > 60000)
            return QStringLiteral("%1: say %1 <ms up to 60000> or %1 off").arg(word);
        (word == u"delay"  ? device.timing.processMs
         : word == u"busy" ? device.timing.busyMs
                           : device.switcher().faults.lagMs) = ms;
        return QStringLiteral("%1 %2").arg(word).arg(ms);
    }
    if (word == u"dropped")
        return QStringLiteral("dropped %1").arg(device.dropped());
    if (word == u"help")
        return help();
    // An unknown word is named in the reply together with the full help text.
    return QStringLiteral("unknown command %1; %2").arg(word, help());
}

} // namespace SimCommands
