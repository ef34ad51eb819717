#pragma once

#include <QFrame>
#include <QString>
#include <array>
#include <optional>

class QLineEdit;

// An entry field for a dotted IPv4 address: four fields of 0 to 255, edited as on the platform's
// own address control (digits only, a dot or a full field moves on, Backspace at a field's start
// moves back). The address is read and written as dotted text through Address.
// Its name and its controls' names are the panel's form design's: tests and the accessibility
// interface find the controls by them.
class ipBox : public QFrame {
    Q_OBJECT
public:
    // Why a new address was refused; the shown address stays as it was.
    struct Error {
        int number;
        QString description;
    };
    static constexpr int formatError = 102;
    static constexpr int conversionError = 13;

    explicit ipBox(QWidget *parent = nullptr);

    // The address shown, four decimal numbers; a blank field reads as 0.
    QString Address() const;
    // Shows a new address; nothing when it was refused. Parts beyond the fourth are ignored.
    std::optional<Error> setAddress(const QString &NewIP);

    // How often the character nChar[0] stands in lzExpr, counted over the text's UTF-16 bytes as
    // the platform did (for ASCII text simply the number of occurrences).
    static qint16 CountIF(const QString &lzExpr, const QString &nChar);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onEdited(int field);
    void moveTo(int field, bool atEnd);

    std::array<QLineEdit *, 4> m_fields{};
};
