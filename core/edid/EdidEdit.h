#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

// Edits of any EDID image. Each is a pure function, and idempotent: applied to its own result it
// gives the same bytes. An edit recomputes the checksum of every block that it changes and leaves
// every other byte as it was, filler past the blocks included.
namespace EdidEdit {

struct Result {
    QByteArray bytes;    // the edited image, as long as the one given; empty when refused
    QStringList changes; // what was removed or changed, one line each; empty when nothing was
    QString refusal;     // why the edit cannot apply; empty when it applied
    bool ok() const { return refusal.isEmpty(); }
};

// The highest format a sink may be offered: a timing is above it when its width or its height is
// larger, or its rate more than 0.5 Hz higher.
struct Cap {
    int width = 0;
    int height = 0;
    double hz = 0;
};
// "1920x1080@60", "3840x2160@30", "1920x1080@59.94"; nullopt for anything else.
std::optional<Cap> parseCap(QStringView text);
// "1920x1080@60".
QString capText(const Cap &cap);

enum class Audio { Stereo, Multichannel, None };
// "stereo", "multichannel", "none"; nullopt for anything else.
std::optional<Audio> parseAudio(QStringView text);

// The image as an input of the switcher holds it: the base block and the first extension, 256
// bytes, byte 126 counting one extension. An HDMI Forum EDID extension override goes, since it
// counts blocks that are no longer there. An image of two blocks or fewer is left as it is.
Result fit(const QByteArray &image);
// Every timing above the cap goes, from every place that names one. 640x480 at 60 Hz, the format
// every source and sink falls back to, stays whatever the cap. Where the preferred timing goes,
// the highest remaining one takes its place; where nothing would remain, the edit refuses.
Result capAt(const QByteArray &image, const Cap &cap);
// The audio the sink claims: stereo PCM only, the multichannel set of the templates, or none.
Result setAudio(const QByteArray &image, Audio audio);
// No HDR static metadata block and no BT.2020 colorimetry.
Result dropHdr(const QByteArray &image);
// The monitor name: at most 13 characters of printable ASCII.
Result setName(const QByteArray &image, const QString &name);
Result setProductCode(const QByteArray &image, int code); // 0 to 65535
Result setSerial(const QByteArray &image, quint32 serial);

// Edits given together, as the command line and the panel's Edit take them.
struct Plan {
    bool fit = false;
    std::optional<Cap> max;
    std::optional<Audio> audio;
    bool noHdr = false;
    std::optional<QString> name;
    std::optional<int> product;
    std::optional<quint32> serial;
    bool any() const { return fit || max || audio || noHdr || name || product || serial; }
};

enum class Kind { Fit, Max, Audio, NoHdr, Name, Product, Serial };
// "stereo", "multichannel", "none".
QString audioText(Audio audio);

// One edit of a plan, ready to apply.
struct Step {
    Kind kind;
    std::function<Result(const QByteArray &)> apply;
};
// The plan's edits in the one order they are applied in: the fit, the cap, the audio, HDR, the
// name, the product code, the serial number; each applies to what the one before made.
QList<Step> steps(const Plan &plan);

} // namespace EdidEdit
