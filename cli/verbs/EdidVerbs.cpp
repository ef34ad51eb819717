// EDID: an HDMI input's EDID read into a file and written from one or from a template, and EDID
// files tested, decoded, made from templates and edited without a switcher.

#include "cli/CtlSession.h"
#include "cli/verbs/Verbs.h"
#include "core/edid/EdidData.h"
#include "core/edid/EdidDecoder.h"
#include "core/edid/EdidEdit.h"
#include "core/edid/EdidTemplates.h"
#include "core/switcher/Operations.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>

using namespace CommandLine;

namespace {

// Maps a test outcome to the message shown for it; Pass gives an empty string, and every caller
// takes an empty result to mean the image passed.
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
    // Reached for Pass, and for any value outside the three cases.
    return {};
}

// An EDID has at most 256 blocks of 128 bytes; anything longer is not one.
constexpr qint64 largestEdid = 256 * 128;

// What stands for a template where a file goes: template:ID.
const QString templatePrefix = QStringLiteral("template:");

// A template's image as an input holds it: 256 bytes, an image of one block followed by zeros.
// Fails for an id that names no template, where names the command or the word that gave it.
QByteArray templateImage(const QString &where, const QString &id)
{
    // An empty image from make is how an unknown id shows itself; the list of known ids is built
    // only for the message.
    QByteArray image = EdidTemplates::make(id);
    if (image.isEmpty()) {
        QStringList ids;
        for (const EdidTemplates::Template &known : EdidTemplates::all())
            ids << known.id;
        CtlSession::fail(Usage, QStringLiteral("%1: \"%2\" is no template; the templates are %3")
                                    .arg(where, id, ids.join(QStringLiteral(", "))));
    }
    // Short images are padded with zeros up to EdidData::size: if that is 256, a 128-byte template
    // gains 128 zero bytes. An image already that long or longer is returned unchanged.
    if (image.size() < EdidData::size)
        image.append(QByteArray(EdidData::size - image.size(), '\0'));
    return image;
}

// The template a name such as template:1080p60-stereo gives; nothing for a file's name.
std::optional<QString> templateId(const QString &name)
{
    // The prefix must match exactly, case included; "template:" with nothing after it gives an
    // empty id, not nothing.
    if (!name.startsWith(templatePrefix))
        return std::nullopt;
    return name.mid(templatePrefix.size());
}

// The image named by IN of edid edit: the bytes of a file, or a template's image.
QByteArray readImage(const QString &name)
{
    // A template name is tried before any file, so a file whose name starts with "template:" is
    // never opened here.
    if (const auto id = templateId(name))
        return templateImage(QStringLiteral("edid edit"), *id);
    // The native form of the path is used only in messages; the file is opened by the name as
    // given.
    const QString path = CtlSession::nativePath(name);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        CtlSession::fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One byte more than largestEdid is read, so an oversized file is caught without reading all
    // of it: a file of 32769 bytes or more yields 32769 bytes here and is refused below.
    const QByteArray content = file.read(largestEdid + 1);
    if (file.error() != QFileDevice::NoError)
        CtlSession::fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (content.size() > largestEdid)
        CtlSession::fail(Usage, QStringLiteral("%1 is larger than any EDID (%2 bytes at most).")
                                    .arg(path)
                                    .arg(largestEdid));
    return content;
}

// The EDID file of the request: its first 256 bytes. A file that cannot be read is a usage
// error, and so is one longer than an EDID block when refuseLonger.
EdidData::Image readEdidFile(CtlSession &session, const Request &request, bool refuseLonger,
                             qint64 *fileSize)
{
    // Reads the file named by request.file and writes its full size into *fileSize, which
    // edidCheck uses in its message and JSON.
    const QString path = CtlSession::nativePath(request.file);
    QFile file(request.file);
    if (!file.open(QIODevice::ReadOnly))
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // EdidData::size + 1 bytes are read so that a longer file can be told apart from one of
    // exactly EdidData::size bytes.
    const QByteArray content = file.read(EdidData::size + 1);
    if (file.error() != QFileDevice::NoError)
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    *fileSize = file.size();
    // The message gives the whole file's size, not the number of bytes read. Without refuseLonger,
    // a longer file goes on to fromFile with only the bytes read.
    if (refuseLonger && content.size() > EdidData::size)
        session.fail(Usage,
                     QStringLiteral("%1 holds %2 bytes; an HDMI input takes an EDID of 256 bytes "
                                    "at most: edid edit %3 FILE --fit keeps its first two "
                                    "blocks.")
                         .arg(path)
                         .arg(file.size())
                         .arg(request.file));
    return EdidData::fromFile(content);
}

} // namespace

// The output is opened before the port, and it is committed only after the read has run. Because a
// QSaveFile that is never committed leaves any existing file as it was, a read that stops early
// writes nothing.
int Verbs::edidRead(CtlSession &session, const Request &request)
{
    QSaveFile file(request.file);
    session.openOutput(file);
    session.openPort();
    const int input = request.input;
    const auto read = std::make_shared<EdidReadOperation>(input);
    session.run(read, CtlSession::Shown::Edid);
    const EdidData::Image image = read->image();
    // The bytes are committed before they are tested, so the file is written even when the test
    // fails; a failure is only noted.
    session.commitOutput(file, EdidData::toFile(image));
    // What the test says of the bytes read: they are what the input holds, kept all the same.
    const QString test = testFailure(EdidData::test(image));
    if (!test.isEmpty())
        session.note(test);
    // The JSON "check" field is "passed" or the text of the failed test.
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

// Takes the image from a template:ID name or from a file, and refuses it if the header or checksum
// test fails, or if the decoder reports failures and --force is not given. Only then is the port
// opened and the image written.
int Verbs::edidWrite(CtlSession &session, const Request &request)
{
    const QString path = CtlSession::nativePath(request.file);
    qint64 fileSize = 0;
    const auto id = templateId(request.file);
    // fileSize is filled only on the file path; for a template it stays 0 and is not used.
    const EdidData::Image image =
        id ? EdidData::fromFile(templateImage(QStringLiteral("edid write"), *id))
           : readEdidFile(session, request, true, &fileSize);
    // The header and checksum test comes first, and --force cannot override it; only decoder
    // failures can be forced.
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        session.fail(Usage, QStringLiteral("%1: %2 Nothing was written.").arg(path, test));
    // The dialog asks the operator about an image with failures; here nobody can be asked, so
    // only --force writes one. Warnings are what displays get past: said, and written.
    const EdidDecoder::Info info = EdidDecoder::decode(EdidData::toFile(image));
    if (!info.failures.isEmpty() && !request.force)
        session.fail(Usage, QStringLiteral("%1: this EDID has failures: %2 Nothing was written; "
                                           "--force writes it all the same.")
                                .arg(path, info.failures.join(u' ')));
    // These remarks are made only once the image has been accepted, so with --force each failure
    // is still reported before the write.
    for (const QString &failure : info.failures)
        session.remark(QStringLiteral("failure"), failure);
    for (const QString &warning : info.warnings)
        session.remark(QStringLiteral("warning"), warning);
    // The port is opened only after every check, so a refused image never touches the device.
    session.openPort();
    const int input = request.input;
    session.run(std::make_shared<EdidWriteOperation>(input, image), CtlSession::Shown::Edid);
    // The success message follows the run call, so it is reported only once the write operation
    // has run.
    session.transferDone(
        QStringLiteral("EDID from %1 written to HDMI input %2 and read back: all %3 bytes match")
            .arg(path)
            .arg(input)
            .arg(EdidData::size),
        QJsonObject{{QStringLiteral("ok"), true},
                    {QStringLiteral("input"), input},
                    {QStringLiteral("bytes"), EdidData::size},
                    {QStringLiteral("file"), request.file},
                    {QStringLiteral("failures"), QJsonArray::fromStringList(info.failures)},
                    {QStringLiteral("warnings"), QJsonArray::fromStringList(info.warnings)}});
    return Done;
}

// The verdict is the exit status: a failed test is a Failed result rather than a Usage error.
int Verbs::edidCheck(CtlSession &session, const Request &request)
{
    const QString path = CtlSession::nativePath(request.file);
    qint64 fileSize = 0;
    // refuseLonger is false, so a file longer than one image is tested on its first EdidData::size
    // bytes instead of being refused.
    const EdidData::Image image = readEdidFile(session, request, false, &fileSize);
    if (const QString test = testFailure(EdidData::test(image)); !test.isEmpty())
        session.fail(Failed, QStringLiteral("%1: %2").arg(path, test));
    // Tells how much was tested: a 384-byte file gives " (its first 256 bytes of 384)", and a file
    // of 256 bytes or fewer gives nothing.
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
    // Unlike edid check, the whole file up to largestEdid is read and decoded, so the decoder sees
    // any extension blocks past the first 256 bytes.
    constexpr qint64 largest = largestEdid;
    const QString path = CtlSession::nativePath(request.file);
    QFile file(request.file);
    if (!file.open(QIODevice::ReadOnly))
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    // The extra byte serves the same purpose as in readImage: anything over largestEdid is refused
    // rather than cut short.
    const QByteArray content = file.read(largest + 1);
    if (file.error() != QFileDevice::NoError)
        session.fail(Usage, QStringLiteral("%1: %2").arg(path, file.errorString()));
    if (content.size() > largest)
        session.fail(Usage, QStringLiteral("%1 is larger than any EDID (%2 bytes at most).")
                                .arg(path)
                                .arg(largest));
    const EdidDecoder::Info info = EdidDecoder::decode(content);
    // The report is said one line at a time, split on newlines.
    for (const QString &line : EdidDecoder::reportText(info).split(u'\n'))
        session.say(line);
    QJsonObject json = EdidDecoder::toJson(info);
    json.insert(QStringLiteral("file"), request.file);
    // bytes is the length actually read, which here is the whole file.
    json.insert(QStringLiteral("bytes"), qint64(content.size()));
    session.print(json);
    return Done;
}

int Verbs::edidTemplates(CtlSession &session, const Request &)
{
    const QList<EdidTemplates::Template> templates = EdidTemplates::all();
    // idWidth is the length of the longest id, so that every title starts in the same column.
    qsizetype idWidth = 0;
    for (const EdidTemplates::Template &known : templates)
        idWidth = std::max(idWidth, known.id.size());
    QJsonArray json;
    for (const EdidTemplates::Template &known : templates) {
        const bool isDefault = known.id == EdidTemplates::defaultId();
        // Each template takes two lines, and the second is indented by idWidth spaces plus two so
        // the description sits under the title. With ids "a" and "abc", "a" is padded to "a  ".
        session.say(QStringLiteral("%1  %2%3\n%4  %5")
                        .arg(known.id.leftJustified(idWidth), known.title,
                             isDefault ? QStringLiteral(" (the default)") : QString(),
                             QString(idWidth, u' '), known.description));
        json.append(QJsonObject{{QStringLiteral("id"), known.id},
                                {QStringLiteral("title"), known.title},
                                {QStringLiteral("description"), known.description},
                                {QStringLiteral("default"), isDefault}});
    }
    session.print(json);
    return Done;
}

int Verbs::edidMake(CtlSession &session, const Request &request)
{
    // request.source holds a bare template id, without the template: prefix; an unknown id fails
    // before the output is opened.
    const QByteArray image = templateImage(QStringLiteral("edid make"), request.source);
    QSaveFile file(request.file);
    session.openOutput(file);
    // The padded image is written, so a made file is always at least EdidData::size bytes long.
    session.commitOutput(file, image);
    session.say(QStringLiteral("template %1 written to %2 (%3 bytes)")
                    .arg(request.source, CtlSession::nativePath(request.file))
                    .arg(image.size()));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("template"), request.source},
                              {QStringLiteral("file"), request.file},
                              {QStringLiteral("bytes"), image.size()}});
    return Done;
}

int Verbs::edidEdit(CtlSession &session, const Request &request)
{
    // The source is read before the output is opened, so a bad source fails without touching the
    // output.
    QByteArray image = readImage(request.source);
    QSaveFile file(request.file);
    session.openOutput(file);

    // Each edit named as it was typed.
    const EdidEdit::Plan &edits = request.edits;
    // Rebuilds each option's text for messages. Each case dereferences the plan's optional value
    // for its own kind, and the lambda is given only kinds taken from the steps of this plan.
    const auto label = [&edits](EdidEdit::Kind kind) {
        switch (kind) {
        case EdidEdit::Kind::Fit:
            return QStringLiteral("--fit");
        case EdidEdit::Kind::Max:
            return QStringLiteral("--max ") + EdidEdit::capText(*edits.max);
        case EdidEdit::Kind::Audio:
            return QStringLiteral("--audio ") + EdidEdit::audioText(*edits.audio);
        case EdidEdit::Kind::NoHdr:
            return QStringLiteral("--no-hdr");
        case EdidEdit::Kind::Name:
            return QStringLiteral("--name \"%1\"").arg(*edits.name);
        case EdidEdit::Kind::Product:
            return QStringLiteral("--product %1").arg(*edits.product);
        // Serial breaks out of the switch and is labelled by the return after it, which also keeps
        // every path returning a value.
        case EdidEdit::Kind::Serial:
            break;
        }
        return QStringLiteral("--serial %1").arg(*edits.serial);
    };
    QStringList changes;
    // Steps run in the order steps() gives, and each one works on the bytes the step before it
    // produced.
    for (const EdidEdit::Step &step : EdidEdit::steps(edits)) {
        const EdidEdit::Result result = step.apply(image);
        // A refusal fails the command before commitOutput is reached, so the QSaveFile is never
        // committed and the output file is left as it was.
        if (!result.ok())
            session.fail(Usage, QStringLiteral("%1: %2 Nothing was written.")
                                    .arg(label(step.kind), result.refusal));
        // A step that changed nothing is still listed, so every option given shows up in the
        // output.
        if (result.changes.isEmpty())
            changes << QStringLiteral("%1: nothing to change").arg(label(step.kind));
        for (const QString &change : result.changes)
            changes << QStringLiteral("%1: %2").arg(label(step.kind), change);
        image = result.bytes;
    }
    // The changes are said only after the commit, so they are reported only for a file that has
    // been written.
    session.commitOutput(file, image);
    for (const QString &change : std::as_const(changes))
        session.say(change);
    session.say(QStringLiteral("edited EDID written to %1 (%2 bytes)")
                    .arg(CtlSession::nativePath(request.file))
                    .arg(image.size()));
    session.print(QJsonObject{{QStringLiteral("ok"), true},
                              {QStringLiteral("changes"), QJsonArray::fromStringList(changes)},
                              {QStringLiteral("file"), request.file},
                              {QStringLiteral("bytes"), image.size()}});
    return Done;
}
