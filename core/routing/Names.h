#pragma once

#include <QDir>
#include <QString>
#include <array>
#include <optional>

// The operator's names for the eight inputs and the eight outputs ("Apple TV", "Projector"),
// shown wherever an input or output is, and accepted wherever a number is. A name is at most 40
// characters with no control characters; an empty name means none. They are kept in the file
// NAMES of the working directory, a line each: "input 3 Apple TV", "output 2 Projector", UTF-8.
class Names {
public:
    enum class Side { Input, Output };
    static constexpr int maxLength = 40;
    static constexpr auto fileName = "NAMES";

    // Why text cannot be a name, in words; empty when it can (an empty text clears a name).
    static QString problem(const QString &text);
    // The same for bytes that should be UTF-8.
    static QString problem(const QByteArray &utf8);

    // The name of input or output number (1..8); empty when it has none.
    QString name(Side side, int number) const;
    // Names it, or clears its name with an empty text; blanks at either end are dropped. False,
    // with why, when the text cannot be a name or the number is out of range.
    bool set(Side side, int number, const QString &text, QString *why = nullptr);
    // The number a text stands for: "3", or a name (letter case aside); 0 when none. A number
    // wins over a name that reads as one.
    int find(Side side, const QString &numberOrName) const;
    // "Input 3: Apple TV", or "Input 3" without a name.
    QString label(Side side, int number) const;
    // "input" or "output".
    static QString word(Side side);
    bool isEmpty() const;

    // The file's content, and the names it holds; a line that names nothing sensible is refused
    // with its number and why.
    QByteArray toFile() const;
    static std::optional<Names> fromFile(const QByteArray &content, QString *why = nullptr);
    // NAMES in dir: none at all when the file is missing; written whole or not at all.
    static std::optional<Names> read(const QDir &dir, QString *why = nullptr);
    bool write(const QDir &dir, QString *why = nullptr) const;

    friend bool operator==(const Names &, const Names &) = default;

private:
    std::array<QString, 8> m_inputs;
    std::array<QString, 8> m_outputs;
};
