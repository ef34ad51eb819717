/*
 * Turns the host's bytes into the switcher's replies: receive() cuts the stream into lines at CR
 * or LF, answer() tries routing, then settings, then EDID, then IR commands, and shape() bends
 * each reply by the fault knobs into timed chunks. Routes, settings, the eight EDID blocks and the
 * IR tables are public members that the commands read and change. EDID commands are answered only
 * between "edm" and "edo", and IR commands only between "irm" and "iro" while EDID mode is off; a
 * line no branch knows gets no reply.
 */
#include "sim/SimSwitcher.h"

QList<SimChunk> SimSwitcher::receive(const QByteArray &bytes)
{
    QList<SimChunk> out;
    for (const char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            // Bytes past maxLine are not kept, but when the line end comes the line is still
            // answered from its first maxLine bytes.
            if (m_line.size() < maxLine)
                m_line.append(byte);
            continue;
        }
        // In a CR LF pair the LF meets an empty line and is skipped, so a line gives one reply,
        // not two.
        if (m_line.isEmpty())
            continue;
        const Answer reply = answer(m_line);
        m_line.clear();
        if (reply.bytes.isEmpty())
            continue;
        QList<SimChunk> shaped = shape(reply.bytes);
        // The answer's own delay goes before the first chunk: with readyDelayMs 300 and
        // splitReply, "r" of "rdy" waits 300 ms and "dy" 200 ms more.
        if (!shaped.isEmpty())
            shaped.first().pauseMs += reply.pauseMs;
        out += shaped;
    }
    return out;
}

QByteArray SimSwitcher::statusFrame() const
{
    QByteArray frame("\r\n");
    // Outputs go in pairs, one digit each: with routes 1..8 the frame is CR LF "s12s34s56s78" CR
    // LF.
    for (int pair = 0; pair < 4; ++pair) {
        frame.append('s');
        frame.append(static_cast<char>('0' + routes[2 * pair]));
        frame.append(static_cast<char>('0' + routes[2 * pair + 1]));
    }
    return frame + "\r\n";
}

SimSwitcher::Answer SimSwitcher::answer(const QByteArray &line)
{
    const QByteArray command = line.trimmed();
    if (command == "bc")
        return {0, statusFrame()};
    // Two digits follow "cir ": output index 0..7 and position 0..9, so "cir 12" routes output 2
    // to input 3 and answers "s23".
    if (command.size() == 6 && command.startsWith("cir ")) {
        const int output = command[4] - '0';
        const int position = command[5] - '0';
        if (output < 0 || output > 7 || position < 0 || position > 9)
            return {};
        int &input = routes[output];
        // Positions 0..7 pick input 1..8 outright; 8 steps down and 9 steps up, wrapping, so 8 on
        // input 1 gives input 8 and 9 on input 8 gives input 1.
        if (position < 8)
            input = position + 1;
        else if (position == 8)
            input = input == 1 ? 8 : input - 1;
        else
            input = input == 8 ? 1 : input + 1;
        return {0, QByteArray("s") + char('1' + output) + char('0' + input) + "\r\n"};
    }
    if (const Answer settings = answerSettings(command); !settings.bytes.isEmpty())
        return settings;
    return answerEdid(command);
}

SimSwitcher::Answer SimSwitcher::answerSettings(const QByteArray &command)
{
    const QList<QByteArray> words = command.split(' ');
    // Gives word i as a number of at most two hex digits within 0..top, or -1; a missing word
    // reads as empty and so fails.
    const auto hexWord = [&](int i, int top) {
        bool ok = false;
        const int value = words.value(i).toInt(&ok, 16);
        return ok && value >= 0 && value <= top && words.value(i).size() <= 2 ? value : -1;
    };
    const QByteArray ack = "Ack\r\n";
    if (command == "gme")
        return {0, "mde" + QByteArray::number(mode, 16).toUpper() + "\r\n"};
    if (words[0] == "rup" && words.size() == 2)
        return {0,
                "ust" + QByteArray::number(wiring, 16).rightJustified(2, '0').toUpper() + "\r\n"};
    if (words[0] == "cme" && words.size() == 2 && words[1].size() == 1 && hexWord(1, 3) >= 0) {
        mode = hexWord(1, 3);
        return {0, ack};
    }
    if (words[0] == "utp" && words.size() == 2 && hexWord(1, 255) >= 0) {
        wiring = hexWord(1, 255);
        return {0, ack};
    }
    if (command == "dhc") {
        dhcp = true;
        return {0, ack};
    }
    if (words[0] == "sip" && words.size() == 5) {
        std::array<int, 4> parts{};
        for (int i = 0; i < 4; ++i)
            if ((parts[i] = hexWord(i + 1, 255)) < 0)
                return {};
        address = parts;
        dhcp = false;
        return {0, ack};
    }
    return {};
}

SimSwitcher::Answer SimSwitcher::answerEdid(const QByteArray &command)
{
    if (command == "edm") {
        edidMode = true;
        return {0, "edm"};
    }
    if (command == "edo") {
        edidMode = false;
        return {0, "edo"};
    }
    if (!edidMode)
        return answerIr(command);
    const QList<QByteArray> words = command.split(' ');
    bool ok = false;
    // The port is decimal 0..7; with noReady the selection is neither made nor answered, otherwise
    // "rdy" comes after readyDelayMs.
    if (words[0] == "swe" && words.size() >= 2) {
        const int port = words[1].toInt(&ok);
        if (!ok || port < 0 || port > 7 || faults.noReady)
            return {};
        edidPort = port;
        return {faults.readyDelayMs, "rdy"};
    }
    if (words[0] == "wed" && words.size() == 3) {
        const int index = words[1].toInt(&ok, 16);
        bool valueOk = false;
        const int value = words[2].toInt(&valueOk, 16);
        if (!ok || index < 0 || index > 255 || !valueOk || value < 0 || value > 255)
            return {0, "er"};
        if (takeBadAnswer(index))
            return {0, "er"};
        const auto wrong = faults.corrupt.find(index);
        // A corrupt entry bends the stored byte only on corruptPort, or on every port when it is
        // -1; the sum wraps, so value FF plus 1 stores 00.
        const bool bent = wrong != faults.corrupt.end() &&
                          (faults.corruptPort < 0 || faults.corruptPort == edidPort);
        edid[edidPort][index] = quint8(value + (bent ? wrong->second : 0));
        return {0, faults.okLineEnd ? "ok\r\n" : "ok"};
    }
    if (words[0] == "red" && words.size() == 2) {
        const int index = words[1].toInt(&ok, 16);
        if (!ok || index < 0 || index > 255)
            return {0, "er"};
        if (takeBadAnswer(index))
            return {0, "ok 3"};
        // Reads pad to two digits: byte 0x0a answers "ok 0A", or "ok 0a" with lowerCase; a bad
        // read above answers "ok 3", one digit only.
        QByteArray value = QByteArray::number(edid[edidPort][index], 16).rightJustified(2, '0');
        value = faults.lowerCase ? value.toLower() : value.toUpper();
        return {0, "ok " + value};
    }
    return {};
}

bool SimSwitcher::takeBadAnswer(int index)
{
    // With badAt 5 and badTimes 2 the first two well-formed reads or writes of index 5 share the
    // count and are spoiled, and the third is good.
    if (index != faults.badAt || faults.badTimes <= 0)
        return false;
    --faults.badTimes;
    return true;
}

SimSwitcher::Answer SimSwitcher::answerIr(const QByteArray &command)
{
    if (command == "irm") {
        irMode = true;
        return {0, "irm"};
    }
    if (command == "iro") {
        irMode = false;
        return {0, "iro"};
    }
    if (!irMode)
        return {};
    const QList<QByteArray> words = command.split(' ');
    bool ok = false;
    const int index = words.value(1).toInt(&ok, 16);
    const bool indexOk = ok && index >= 0 && index <= 80;
    if (words[0] == "ric" && words.size() == 2 && indexOk) {
        // The low bit of what is read is flipped, so code 05 comes back as "rok 04" while the
        // table itself stays right.
        const int code = index == faults.irWrongAt ? irCodes[index] ^ 0x01 : irCodes[index];
        return {0, "rok " + QByteArray::number(code, 16).rightJustified(2, '0').toUpper()};
    }
    if (words[0] == "wic" && words.size() == 3 && indexOk) {
        bool codeOk = false;
        const int code = words[2].toInt(&codeOk, 16);
        if (!codeOk || code < 0 || code > 255 || words[2].size() > 2)
            return {};
        irCodes[index] = code;
        return {0, "wok"};
    }
    if (command == "sav")
        savedIrCodes = irCodes;
    return {};
}

QList<SimChunk> SimSwitcher::leaveIrMode()
{
    irMode = false;
    return shape("iro");
}

QList<SimChunk> SimSwitcher::learn(int custom, int data) const
{
    const auto hex = [](int value) {
        return QByteArray::number(value, 16).rightJustified(2, '0').toUpper();
    };
    return shape("rir " + hex(custom) + ' ' + hex(data));
}

QList<SimChunk> SimSwitcher::leaveEdidMode()
{
    edidMode = false;
    return shape("edo");
}

QList<SimChunk> SimSwitcher::shape(QByteArray reply) const
{
    // The knobs apply in order: silence, a 0xB0 byte in the middle, doubling (which doubles that
    // byte too), then lag, which wins over splitReply.
    if (faults.silent)
        return {};
    if (faults.highBytes)
        reply.insert(reply.size() / 2, '\xB0');
    if (faults.doubleReply)
        reply += reply;
    if (faults.lagMs > 0 && reply.size() >= 2)
        return {SimChunk{0, reply.left(1)}, SimChunk{faults.lagMs, reply.mid(1)}};
    if (!faults.splitReply || reply.size() < 2)
        return {SimChunk{0, reply}};
    const qsizetype half = reply.size() / 2;
    return {SimChunk{0, reply.left(half)}, SimChunk{splitPauseMs, reply.mid(half)}};
}
