// Snapshot files on any bytes: each is either refused with a reason that names what is wrong, or
// taken whole, and what is taken writes out and reads back as the same snapshot.
//
// Input: the file's content.

#include "core/backup/Snapshot.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input in(data, size);
    const QByteArray content = in.rest();
    QString why;
    const auto snapshot = Snapshot::fromJson(content, &why);
    if (!snapshot) {
        // A refusal names the field at fault, or says the file is no snapshot at all.
        FUZZ_CHECK_MSG(why.startsWith(u'"') || why.startsWith(QStringLiteral("This is not a "
                                                                             "snapshot")),
                       why);
        FUZZ_CHECK_MSG(why.endsWith(u'.') && !why.contains(u'\n'), why);
        return 0;
    }
    if (snapshot->routes)
        for (const int input : *snapshot->routes)
            FUZZ_CHECK(input >= 0 && input <= 8);
    if (snapshot->ir)
        for (const QString &code : *snapshot->ir)
            FUZZ_CHECK_MSG(code.size() >= 1 && code.size() <= 2, code);
    const auto again = Snapshot::fromJson(snapshot->toJson(), &why);
    FUZZ_CHECK_MSG(again, why);
    FUZZ_CHECK(again->sameContent(*snapshot));
    FUZZ_CHECK(again->port == snapshot->port);
    return 0;
}
