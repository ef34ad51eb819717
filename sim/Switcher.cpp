/*
 * Answers only the status request "bc" and "cir" route changes, each as one reply bent by silent,
 * highBytes, doubleReply and splitReply; every other line gets nothing. Lines end at CR or LF,
 * empty lines are skipped and bytes past maxLine are not kept.
 */
#include "Switcher.h"

QList<SimChunk> Switcher::receive(const QByteArray &bytes)
{
    QList<SimChunk> out;
    for (const char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            if (m_line.size() < maxLine)
                m_line.append(byte);
            continue;
        }
        if (m_line.isEmpty())
            continue;
        const QByteArray reply = answer(m_line);
        m_line.clear();
        if (!reply.isEmpty())
            out += shape(reply);
    }
    return out;
}

QByteArray Switcher::statusFrame() const
{
    QByteArray frame("\r\n");
    for (int pair = 0; pair < 4; ++pair) {
        frame.append('s');
        frame.append(static_cast<char>('0' + routes[2 * pair]));
        frame.append(static_cast<char>('0' + routes[2 * pair + 1]));
    }
    return frame + "\r\n";
}

QByteArray Switcher::answer(const QByteArray &line)
{
    const QByteArray command = line.trimmed();
    if (command == "bc")
        return statusFrame();
    // "cir 79" steps output 8 up from input 8, wrapping to input 1, and answers "s81".
    if (command.size() == 6 && command.startsWith("cir ")) {
        const int output = command[4] - '0';
        const int position = command[5] - '0';
        if (output < 0 || output > 7 || position < 0 || position > 9)
            return {};
        int &input = routes[output];
        if (position < 8)
            input = position + 1;
        else if (position == 8)
            input = input == 1 ? 8 : input - 1;
        else
            input = input == 8 ? 1 : input + 1;
        return QByteArray("s") + char('1' + output) + char('0' + input) + "\r\n";
    }
    return {};
}

QList<SimChunk> Switcher::shape(QByteArray reply) const
{
    if (faults.silent)
        return {};
    if (faults.highBytes)
        reply.insert(reply.size() / 2, '\xB0');
    if (faults.doubleReply)
        reply += reply;
    // A reply under two bytes is never split; "s81" CR LF goes out as "s8" and, 200 ms later, "1"
    // CR LF.
    if (!faults.splitReply || reply.size() < 2)
        return {SimChunk{0, reply}};
    const qsizetype half = reply.size() / 2;
    return {SimChunk{0, reply.left(half)}, SimChunk{splitPauseMs, reply.mid(half)}};
}
