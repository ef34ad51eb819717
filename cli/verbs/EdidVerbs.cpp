// EDID: an HDMI input's EDID read into a file and written from one, and an EDID file tested and
// decoded without a switcher.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/switcher/Operations.h"

#include <QFile>
#include <QJsonObject>
#include <QSaveFile>

using namespace CommandLine;

namespace {

QString testFailure(EdidData::Outcome outcome)
{
    switch (outcome) {
    case EdidData::Outcome::FormatError:
        return QStringLiteral("EDID format error! The block does not begin with the EDID header "
                              "00 FF FF FF FF FF FF 00.");
    case EdidData::Outcome::ChecksumError:
        return QStringLiteral("EDID CheckSum error! Its 256 bytes do not add up to a multiple of "
                              "256.");
    case EdidData::Outcome::Pass:
        break;
    }
    return {};
}

// The EDID file of the request: its first 256 bytes. A file that cannot be read is a usage
// error, and so is one longer than an EDID block when refuseLonger.
EdidData::Image readEdidFile(CtlSession &session, const Request &request, bool refuseLonger,
                             qint64 *fileSize)
{
    const QString path = CtlSession::nativePath(request.file);
    QFile file(request.file);
    if (!file.open(QIODevice::ReadOnly))
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray content = file.read(EdidData::size + 1);
    if (file.error() != QFileDevice::NoError)
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    *fileSize = file.size();
    if (refuseLonger && content.size() > EdidData::size)
        session.fail(Usage,
                     QStringLiteral("%1 holds %2 bytes; an HDMI input takes an EDID of 256 bytes "
                                    "at most.")
                         .arg(path)
                         .arg(file.size()));
    return EdidData::fromFile(content);
}

} // namespace

int Verbs::edidRead(CtlSession &session, const Request &request)
{
    QSaveFile file(request.file);
    session.openOutput(file);
    session.openPort();
    const int input = request.input;
    const auto read = std::make_shared<EdidReadOperation>(input);
    session.run(read, CtlSession::Shown::Edid);
    const EdidData::Image image = read->image();
    session.commitOutput(file, EdidData::toFile(image));
    // What the test says of the bytes read: they are what the input holds, kept all the same.
    const QString test = testFailure(EdidData::test(image));
    if (!test.isEmpty())
        session.note(test);
    session.transferDone(
        QStringLiteral("EDID of HDMI input %1 read into %2 (%3 bytes)")
            .arg(input)
            .arg(CtlSession::nativePath(request.file))
            .arg(EdidData::size),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("input"), input},
                    {QStringLiteral("bytes"), EdidData::size},
                    {QStringLiteral("file"), request.file},
                    {QStringLiteral("check"), test.isEmpty() ? QStringLiteral("passed") : test}});
    return Done;
}

int Verbs::edidWrite(CtlSession &session, const Request &request)
{
    const QString path = CtlSession::nativePath(request.file);
    qint64 fileSize = 0;
    const EdidData::Image image = readEdidFile(session, request, true, &fileSize);
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        session.fail(Usage, QStringLiteral("%1: %2 Nothing was written.").arg(path, test));
    // The dialog asks the operator about an image with problems; here nobody can be asked.
    if (const QStringList problems = EdidDecoder::decode(EdidData::toFile(image)).problems;
        !problems.isEmpty())
        session.fail(Usage, QStringLiteral("%1: this EDID has problems: %2 Nothing was written.")
                                .arg(path, problems.join(u' ')));
    session.openPort();
    const int input = request.input;
    session.run(std::make_shared<EdidWriteOperation>(input, image), CtlSession::Shown::Edid);
    session.transferDone(
        QStringLiteral("EDID from %1 written to HDMI input %2 and read back: all %3 bytes match")
            .arg(path)
            .arg(input)
            .arg(EdidData::size),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("input"), input},
                    {QStringLiteral("bytes"), EdidData::size},
                    {QStringLiteral("file"), request.file}});
    return Done;
}

int Verbs::edidCheck(CtlSession &session, const Request &request)
{
    const QString path = CtlSession::nativePath(request.file);
    qint64 fileSize = 0;
    const EdidData::Image image = readEdidFile(session, request, false, &fileSize);
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        session.fail(Failed, QStringLiteral("%1: %2").arg(path, test));
    const QString tested = fileSize > EdidData::size
                               ? QStringLiteral(" (its first 256 bytes of %1)").arg(fileSize)
                               : QString();
    session.say(QStringLiteral("%1: the EDID passes the test%2: header and checksum are right")
                    .arg(path, tested));
    session.print(
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("file"), request.file},
                    {QStringLiteral("bytes"), qint64(std::min<qint64>(fileSize, EdidData::size))}});
    return Done;
}

int Verbs::edidDecode(CtlSession &session, const Request &request)
{
    // An EDID has at most 256 blocks of 128 bytes; anything longer is not one.
    constexpr qint64 largest = 256 * 128;
    const QString path = CtlSession::nativePath(request.file);
    QFile file(request.file);
    if (!file.open(QIODevice::ReadOnly))
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    const QByteArray content = file.read(largest + 1);
    if (file.error() != QFileDevice::NoError)
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (content.size() > largest)
        session.fail(Usage, QStringLiteral("%1 is larger than any EDID (%2 bytes at most).")
                                .arg(path)
                                .arg(largest));
    const EdidDecoder::Info info = EdidDecoder::decode(content);
    for (const QString &line : EdidDecoder::reportText(info).split(u'\n'))
        session.say(line);
    QJsonObject json = EdidDecoder::toJson(info);
    json.insert(QStringLiteral("file"), request.file);
    json.insert(QStringLiteral("bytes"), qint64(content.size()));
    session.print(json);
    return Done;
}
