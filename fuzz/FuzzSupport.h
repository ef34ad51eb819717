#pragma once

#include "core/link/Prompts.h"
#include "core/link/SerialControl.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>

// What the fuzz targets share: the entry point they define, a checked invariant, the fuzzer's
// bytes read as a script, and the port, prompts and application object the link needs.

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

// Stops the run with the broken invariant; the fuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                      \
    ((condition) ? void() : fuzz::fail(#condition, __FILE__, __LINE__, QString()))
// The same, with what the input was about when it broke.
#define FUZZ_CHECK_MSG(condition, what)                                                            \
    ((condition) ? void() : fuzz::fail(#condition, __FILE__, __LINE__, (what)))

namespace fuzz {

[[noreturn]] void fail(const char *condition, const char *file, int line, const QString &what);

// The fuzzer's bytes, taken from the front. Past the end every read gives zeros or nothing, so a
// short input is a short script, never an error.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    {
    }

    bool atEnd() const { return m_pos >= m_size; }
    std::size_t remaining() const { return m_size - m_pos; }
    std::uint8_t byte() { return atEnd() ? 0 : m_data[m_pos++]; }
    // Up to n bytes.
    QByteArray bytes(std::size_t n);
    // A length byte (at most maxLength), then that many bytes.
    QByteArray counted(std::size_t maxLength = 255) { return bytes(byte() % (maxLength + 1)); }
    QByteArray rest() { return bytes(remaining()); }

private:
    const std::uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

// Bytes as UTF-16 text, two bytes a character (low byte first), unpaired surrogates and all.
QString utf16(const QByteArray &bytes);

// An index as the transfers write it, upper-case hexadecimal without leading zeros, 0 to FF;
// -1 for any other text.
int hexIndex(QStringView text);

// A serial control that is always open: it keeps every write and lets the harness play the device.
class Port : public SerialControl {
public:
    QByteArray written;
    QList<QByteArray> writes;
    int reads = 0; // calls of input()

    bool open(int, QString * = nullptr) override { return m_open = true; }
    void close() override { m_open = false; }
    bool isOpen() const override { return m_open; }
    bool output(const QByteArray &bytes) override;
    QByteArray input() override;

    // The device sends bytes.
    void feed(const QByteArray &bytes);
    bool hasWaiting() const { return !m_waiting.isEmpty(); }
    // Write i as text, without its CR LF.
    QString line(qsizetype i) const;
    // Every write as text.
    QStringList lines() const;

private:
    bool m_open = true;
    QByteArray m_waiting;
};

// Records messages; every file dialog is cancelled. Every question is answered yes, so that an
// image with problems is still downloaded and the transfer is fuzzed whatever the view holds.
class Prompts : public ::Prompts {
public:
    QStringList shown;
    void message(const QString &text, const QString &, const QString & = {}) override
    {
        shown << text;
    }
    bool confirm(const QString &, const QString &, const QString & = {}) override { return true; }
    QString openFileName(const QString &) override { return {}; }
    QString saveFileName(const QString &) override { return {}; }
};

// With TAVREL_FUZZ_TRACE set in the environment, what a target reports of its steps is printed, to
// follow a finding.
void trace(const QString &what);

// The application object, made once on first use: a core application, or a widget application
// on the offscreen platform.
void coreApplication();
void widgetApplication();

// Runs the event loop until done() holds, for timers of 0 ms that stand for time passing. Fails
// the run if they do not fire.
template<class Done>
void runUntil(Done done);
void processEventsOnce();

template<class Done>
void runUntil(Done done)
{
    for (int round = 0; round < 1000 && !done(); ++round)
        processEventsOnce();
    FUZZ_CHECK_MSG(done(), QStringLiteral("a timer of 0 ms did not fire"));
}

} // namespace fuzz
