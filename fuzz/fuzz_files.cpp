// The settings files the panel reads from its working directory: COMPORT, PORTMAP and the preset
// files State1 to State4, each read as the panel reads it, from a real file.
//
// Input: one byte; its value mod 3 picks the reader (COMPORT, PORTMAP, preset) and its upper bits
// feed that reader's checks. The rest is the file's content.

#include "fuzz/FuzzSupport.h"
#include "core/link/ComPortFile.h"
#include "core/link/Link.h"
#include "core/link/PortMap.h"
#include "core/routing/PresetFile.h"
#include "core/routing/RouteProtocol.h"
#include "core/routing/Routing.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// One scratch directory for the whole run, removed when the run ends.
const QDir &workDir()
{
    static const QTemporaryDir dir;
    static const QDir path(dir.path());
    FUZZ_CHECK(dir.isValid());
    return path;
}

void writeFile(const QString &name, const QByteArray &content)
{
    QFile file(workDir().filePath(name));
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
}

// COMPORT holds a port index 0..255 whatever the file says; an index written reads back.
void checkComPort(const QByteArray &content, std::uint8_t choice)
{
    const int index = ComPortFile::parse(content);
    FUZZ_CHECK(index >= 0 && index <= 255);
    writeFile(QString::fromLatin1(ComPortFile::fileName), content);
    FUZZ_CHECK(ComPortFile::read(workDir()) == ComPortFile::parse(content.left(4096)));

    // Blanks and line breaks before the number do not count; text after it does not either.
    FUZZ_CHECK(ComPortFile::parse(" \r\n\t" + content) == index);
    FUZZ_CHECK(ComPortFile::parse(ComPortFile::format(choice) + content) == choice);
    FUZZ_CHECK(ComPortFile::write(workDir(), choice));
    FUZZ_CHECK(ComPortFile::read(workDir()) == choice);
}

// Every line of PORTMAP is either an entry for a COM number or a reported problem, and the last
// entry for a port is the one that counts.
void checkPortMap(const QByteArray &content, std::uint8_t choice)
{
    const QStringList system{QStringLiteral("/dev/ttyS0"), QStringLiteral("/dev/ttyUSB0")};
    const PortMap map = PortMap::parse(content);
    const QStringList problems = map.problems();
    // The first lines not understood are named one by one, in order; the rest are counted.
    const qsizetype lines = content.count('\n') + 1;
    int lastLine = 0;
    qsizetype counted = 0;
    for (qsizetype n = 0; n < problems.size(); ++n) {
        static const QRegularExpression named(QStringLiteral("^PORTMAP line (\\d+) "));
        static const QRegularExpression more(
            QStringLiteral("^PORTMAP has (\\d+) more lines like that$"));
        if (const auto match = named.match(problems[n]); match.hasMatch()) {
            const int line = match.captured(1).toInt();
            FUZZ_CHECK(counted == 0 && line > lastLine && line <= lines);
            lastLine = line;
        } else {
            const auto rest = more.match(problems[n]);
            FUZZ_CHECK_MSG(rest.hasMatch() && n == problems.size() - 1, problems[n]);
            counted = rest.captured(1).toInt();
            FUZZ_CHECK(counted >= 1 && n + counted <= lines);
        }
    }
    FUZZ_CHECK(problems.size() <= 4);
    for (int portNo = 1; portNo <= 10; ++portNo) {
        const PortTarget target = map.resolve(portNo, system);
        FUZZ_CHECK(!target.description.isEmpty());
        if (target.kind == PortTarget::Kind::Device)
            FUZZ_CHECK(!target.path.isEmpty() && target.path == target.path.trimmed());
        else
            FUZZ_CHECK(target.path.isEmpty());
        for (const QString &problem : problems)
            FUZZ_CHECK(target.description.contains(problem));
    }

    writeFile(QString::fromLatin1(PortMap::fileName), content);
    const PortMap loaded = PortMap::load(workDir());
    FUZZ_CHECK(loaded.problems() == PortMap::parse(content.left(64 * 1024)).problems());

    // An entry added at the end decides its port.
    const int portNo = 1 + choice % 10;
    const QByteArray path = "/dev/ttyUSB" + QByteArray::number(choice);
    const QByteArray entry = "\nCOM" + QByteArray::number(portNo) + (choice & 1 ? " = " : "=");
    const PortMap withDevice = PortMap::parse(content + entry + path + "\r\n");
    const PortTarget device = withDevice.resolve(portNo, system);
    FUZZ_CHECK(device.kind == PortTarget::Kind::Device && device.path == QString::fromLatin1(path));
    const PortMap withSim = PortMap::parse(content + entry + (choice & 2 ? "SIM" : "sim"));
    FUZZ_CHECK(withSim.resolve(portNo, system).kind == PortTarget::Kind::Simulator);
}

// A preset recall sends, output by output, only switch codes that put an input 1..8 on that
// output, and the shared routes stay within 0..8.
void checkPreset(const QByteArray &content, std::uint8_t choice)
{
    using namespace RouteProtocol;
    const QString item = PresetFile::firstItem(content);
    FUZZ_CHECK(QString::fromLatin1(content).startsWith(item));
    FUZZ_CHECK(!item.contains(u',') && !item.contains(u'\r') && !item.contains(u'\n'));

    const int slot = 1 + choice % PresetFile::slotCount;
    QFile::remove(workDir().filePath(PresetFile::fileName(slot)));
    FUZZ_CHECK(!PresetFile::read(workDir(), slot));
    writeFile(PresetFile::fileName(slot), content);
    FUZZ_CHECK(PresetFile::read(workDir(), slot) == PresetFile::firstItem(content.left(4096)));

    fuzz::Port port;
    fuzz::Prompts prompts;
    Link link(port, prompts);
    // Routes known before the recall: some outputs never reported.
    for (int n = 0; n < outputs; ++n)
        link.state.routeIn[n] = quint8((choice >> 2) * (n + 1) % 9);
    const auto before = link.state.routeIn;
    Routing routing(link, workDir(), {0, 0});
    routing.recall(slot - 1);
    fuzz::runUntil([&] { return port.lines().contains(QStringLiteral("bc ")); });

    const QString text = PresetFile::firstItem(content.left(4096));
    QStringList expected;
    for (int n = 0; n < outputs; ++n) {
        // A digit names the input; 0 and 9 name none and leave the output alone, as does a
        // position without a digit, which sends the output's current route again.
        const QChar stored = n < text.size() ? text[n] : QChar();
        const int digit = stored >= u'0' && stored <= u'9' ? stored.unicode() - u'0' : -1;
        const int input = digit >= 0 ? digit : before[n];
        const bool sent = input >= 1 && input <= inputs;
        FUZZ_CHECK(link.state.routeIn[n] == (sent ? input : before[n]));
        if (sent)
            expected << switchCommand(routeCode(n + 1, input));
    }
    expected << QStringLiteral("bc ");
    FUZZ_CHECK_MSG(port.lines() == expected, port.lines().join(u'|'));
    FUZZ_CHECK(prompts.shown.isEmpty());

    // What a save writes is read back as the routes saved.
    QString why;
    FUZZ_CHECK(PresetFile::save(workDir(), slot, link.state.routeIn, &why));
    const auto saved = PresetFile::read(workDir(), slot);
    FUZZ_CHECK(saved && saved->size() == outputs);
    for (int n = 0; n < outputs; ++n)
        FUZZ_CHECK(saved->at(n).unicode() - u'0' == link.state.routeIn[n]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::coreApplication();
    fuzz::Input in(data, size);
    const std::uint8_t selector = in.byte();
    const QByteArray content = in.rest();
    const std::uint8_t choice = selector / 3;
    switch (selector % 3) {
    case 0:
        checkComPort(content, choice);
        break;
    case 1:
        checkPortMap(content, choice);
        break;
    case 2:
        checkPreset(content, choice);
        break;
    }
    return 0;
}
