// Route replies and status frames: the parsers alone, then the routing matrix fed through the
// receive dispatcher.
//
// Input: the whole input is first parsed as text (Latin-1 and UTF-16). Then it is read as a
// script of steps, each an opcode byte and its operands:
//   0 mod 4: a reply of up to 31 bytes (the opcode's bits 2-6 give its length), dispatched with
//            the IR and EDID flags of bit 7 (IR) and a following byte's bit 0 (EDID);
//   1 mod 4: a status frame made of eight digits 0..9 and a tail of junk (next bytes);
//   2 mod 4: a route reply "s" and two digits 0..9, and maybe more (next bytes);
//   3 mod 4: a grid button's switch code (next byte).

#include "fuzz/FuzzSupport.h"
#include "core/link/Link.h"
#include "core/link/Protocol.h"
#include "core/routing/RouteProtocol.h"
#include "core/routing/Routing.h"

#include <QDir>
#include <array>
#include <utility>

using namespace RouteProtocol;

namespace {

bool isRouteDigit(QChar c)
{
    return c >= u'1' && c <= u'8';
}

// A parsed route names an output and an input 1..8, read from characters 2 and 3 of a reply that
// starts with "s"; the dispatcher takes such a reply as a route reply. Nothing after character 3
// counts.
void checkRouteReply(const QString &reply)
{
    const auto route = parseRouteReply(reply);
    FUZZ_CHECK(route == parseRouteReply(QStringView(reply).left(3)));
    const bool wellFormed =
        reply.size() >= 3 && reply[0] == u's' && isRouteDigit(reply[1]) && isRouteDigit(reply[2]);
    FUZZ_CHECK(route.has_value() == wellFormed);
    if (!route)
        return;
    FUZZ_CHECK(route->output >= 1 && route->output <= outputs);
    FUZZ_CHECK(route->input >= 1 && route->input <= inputs);
    FUZZ_CHECK(reply[1].unicode() - u'0' == route->output);
    FUZZ_CHECK(reply[2].unicode() - u'0' == route->input);
    FUZZ_CHECK(classify(reply, 0, 0) == ReplyKind::Route);
    FUZZ_CHECK(classify(reply, 1, 1) == ReplyKind::Route);
}

// Every output of a status frame is an input 1..8 or 0, taken from its place in the first
// fourteen characters.
void checkStatusFrame(const QString &frame)
{
    static constexpr std::array<int, outputs> places{3, 4, 6, 7, 9, 10, 12, 13};
    const auto inputsFound = parseStatusFrame(frame);
    FUZZ_CHECK(inputsFound == parseStatusFrame(QStringView(frame).left(14)));
    for (int n = 0; n < outputs; ++n) {
        const int input = inputsFound[n];
        FUZZ_CHECK(input >= 0 && input <= inputs);
        const QChar c = places[n] < frame.size() ? frame[places[n]] : QChar();
        FUZZ_CHECK(input == (isRouteDigit(c) ? c.unicode() - u'0' : 0));
    }
}

struct Harness {
    fuzz::Port port;
    fuzz::Prompts prompts;
    Link link{port, prompts};
    Routing routing{link, QDir::temp()};
    QList<std::pair<int, int>> lit;

    Harness()
    {
        QObject::connect(&routing, &Routing::indicatorChanged, [this](int output, int input) {
            lit.append({output, input});
        });
    }

    // The reply goes through the dispatcher as one frame; the routes it reports, and only those,
    // change the shared routes and light their indicators.
    void dispatch(const QByteArray &bytes)
    {
        const auto before = link.state.routeIn;
        const QString reply = bytes2BSTR(bytes);
        const ReplyKind kind = classify(reply, link.state.irMode, link.state.edidMode);
        std::array<int, outputs> reported{};
        if (kind == ReplyKind::Route) {
            if (const auto route = parseRouteReply(reply))
                reported[route->output - 1] = route->input;
        } else if (kind == ReplyKind::StatusFrame) {
            checkStatusFrame(reply);
            reported = parseStatusFrame(reply);
        }
        checkRouteReply(reply);
        lit.clear();
        link.dispatcher.dispatch(bytes);

        QList<std::pair<int, int>> expectedLit;
        for (int n = 0; n < outputs; ++n) {
            const int input = reported[n];
            FUZZ_CHECK(link.state.routeIn[n] == (input ? input : before[n]));
            FUZZ_CHECK(link.state.routeIn[n] <= inputs);
            if (input)
                expectedLit.append({n + 1, input});
        }
        FUZZ_CHECK(lit == expectedLit);
    }
};

QString digits(fuzz::Input &in, int count)
{
    QString text;
    for (int n = 0; n < count; ++n)
        text += QChar(u'0' + in.byte() % 10);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    const QByteArray whole(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QString &text : {QString::fromLatin1(whole), fuzz::utf16(whole)}) {
        checkRouteReply(text);
        checkStatusFrame(text);
    }

    Harness h;
    fuzz::Input in(data, size);
    while (!in.atEnd()) {
        const std::uint8_t op = in.byte();
        switch (op % 4) {
        case 0: {
            const QByteArray bytes = in.bytes(op >> 2 & 0x1F);
            h.link.state.irMode = op >> 7;
            h.link.state.edidMode = in.byte() & 1;
            h.dispatch(bytes);
            break;
        }
        case 1: {
            const QString d = digits(in, outputs);
            QString frame = QStringLiteral("\r\n");
            for (int n = 0; n < outputs; n += 2)
                frame += u's' + d.mid(n, 2);
            const QByteArray bytes = frame.toLatin1() + in.bytes(op >> 2 & 0x7);
            FUZZ_CHECK(classify(bytes2BSTR(bytes), 0, 0) == ReplyKind::StatusFrame ||
                       bytes2BSTR(bytes).isEmpty());
            h.link.state.irMode = op >> 7;
            h.link.state.edidMode = op >> 6 & 1;
            h.dispatch(bytes);
            break;
        }
        case 2: {
            const QByteArray bytes = (u's' + digits(in, 2)).toLatin1() + in.bytes(op >> 2 & 0x7);
            h.link.state.irMode = op >> 7;
            h.link.state.edidMode = op >> 6 & 1;
            h.dispatch(bytes);
            break;
        }
        case 3: {
            // A grid button: output row 1..8, position 0..7 an input, 8 and 9 the arrows.
            const int index = firstIndex + in.byte() % (lastIndex - firstIndex + 1);
            const int offset = index - firstIndex;
            const quint8 code = switchCode(index);
            FUZZ_CHECK(code >> 4 == offset / 10 && (code & 0xF) == offset % 10);
            if (offset % 10 < inputs)
                FUZZ_CHECK(code == routeCode(offset / 10 + 1, offset % 10 + 1));
            const QString command = switchCommand(code);
            FUZZ_CHECK(command == QStringLiteral("cir ") + HTS(code));
            FUZZ_CHECK(command.size() == 6 && command.mid(4).toUInt(nullptr, 16) == code);
            break;
        }
        }
    }
    return 0;
}
