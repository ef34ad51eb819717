/*
 * Builds an IPv4 entry from four digit-only line edits separated by dot labels, moving the focus
 * between them like the platform's address control. Typing goes through onEdited, which caps a
 * field at 255 and advances after a third digit. Key presses pass through eventFilter, which
 * handles dot, space, Backspace and the arrows at a field's edges. setAddress validates dotted
 * text fully before writing any field, and Address reads the fields back, a blank one as 0.
 */
#include "ui/network/ipBox.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

ipBox::ipBox(QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setAccessibleName(QStringLiteral("IP address"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(0);
    auto *digits =
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
    for (int i = 0; i < 4; ++i) {
        auto *field = new QLineEdit(this);
        field->setObjectName(QStringLiteral("field%1").arg(i + 1));
        field->setAccessibleName(QStringLiteral("IP address, field %1").arg(i + 1));
        field->setAlignment(Qt::AlignCenter);
        field->setFrame(false);
        field->setMaxLength(3);
        field->setValidator(digits);
        field->installEventFilter(this);
        connect(field, &QLineEdit::textEdited, this, [this, i] { onEdited(i); });
        m_fields[i] = field;
        row->addWidget(field, 1);
        if (i < 3) {
            auto *dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            row->addWidget(dot);
        }
    }
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    setAddress(QStringLiteral("0.0.0.0"));
}

QString ipBox::Address() const
{
    QStringList parts;
    for (const QLineEdit *field : m_fields)
        parts << QString::number(field->text().toInt()); // blank reads as 0
    return parts.join(u'.');
}

std::optional<ipBox::Error> ipBox::setAddress(const QString &NewIP)
{
    // Fewer than three dots is a format error; with more, parts after the fourth are never read.
    // For example "10.0.0" has two dots and is refused.
    if (CountIF(NewIP, QStringLiteral(".")) < 3)
        return Error{formatError,
                     QString::fromUtf8("Ip 地址格式错误\r\n正确的格式应该为: 255.255.255.255")};
    const QStringList parts = NewIP.split(u'.');
    std::array<int, 4> values{};
    for (int i = 0; i < 4; ++i) {
        const QString part = parts.value(i);
        bool ok = false;
        const int value = part.toInt(&ok);
        static const QRegularExpression decimal(QStringLiteral("^[0-9]{1,3}$"));
        // The pattern excludes signs and spaces that toInt would accept. "256" matches it but
        // fails the 255 check, and "1000" fails the pattern.
        if (!decimal.match(part).hasMatch() || !ok || value > 255)
            return Error{
                conversionError,
                QStringLiteral("Part %1 of the address \"%2\" is not a number from 0 to 255.")
                    .arg(i + 1)
                    .arg(NewIP)};
        values[i] = value;
    }
    // Fields are written only after all four parts passed, so a refused address leaves the shown
    // one untouched.
    for (int i = 0; i < 4; ++i)
        m_fields[i]->setText(QString::number(values[i]));
    return std::nullopt;
}

qint16 ipBox::CountIF(const QString &lzExpr, const QString &nChar)
{
    if (nChar.isEmpty())
        return 0;
    // Only the first character is looked for, as its Latin-1 byte; a character with no Latin-1
    // form is looked for as '?'.
    const QByteArray ansi = QString(nChar[0]).toLatin1();
    const auto code = static_cast<unsigned char>(ansi.isEmpty() ? '?' : ansi[0]);
    qint16 count = 0;
    for (const QChar c : lzExpr) {
        // Both bytes of each UTF-16 unit are compared. So '.' (0x2E) counts once, and a unit
        // holding that byte in both halves would count twice.
        count += (c.unicode() & 0xFF) == code ? 1 : 0;
        count += (c.unicode() >> 8) == code ? 1 : 0;
    }
    return count;
}

void ipBox::onEdited(int field)
{
    QLineEdit *edit = m_fields[field];
    if (edit->text().toInt() > 255)
        edit->setText(QStringLiteral("255"));
    // Advances only when the third digit is typed at the end, so editing inside a full field keeps
    // the focus there.
    if (edit->text().size() == 3 && edit->cursorPosition() == 3 && field < 3)
        moveTo(field + 1, false);
}

void ipBox::moveTo(int field, bool atEnd)
{
    QLineEdit *edit = m_fields[field];
    edit->setFocus(Qt::OtherFocusReason);
    if (atEnd)
        edit->end(false);
    else
        edit->selectAll();
}

bool ipBox::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    const auto field = int(std::find(m_fields.begin(), m_fields.end(), watched) - m_fields.begin());
    if (field >= 4)
        return false;
    QLineEdit *edit = m_fields[field];
    const auto *key = static_cast<QKeyEvent *>(event);
    const bool atStart = edit->cursorPosition() == 0 && !edit->hasSelectedText();
    const bool atEnd = edit->cursorPosition() == edit->text().size() && !edit->hasSelectedText();
    switch (key->key()) {
    case Qt::Key_Period:
    case Qt::Key_Space:
        // A dot right after a full field moved on (the new field still wholly selected) has done
        // its work already.
        if (field < 3 && !edit->text().isEmpty() && edit->selectedText() != edit->text())
            moveTo(field + 1, false);
        return true;
    case Qt::Key_Backspace:
    case Qt::Key_Left:
        if (atStart && field > 0) {
            moveTo(field - 1, true);
            return true;
        }
        return false;
    case Qt::Key_Right:
        if (atEnd && field < 3) {
            moveTo(field + 1, false);
            return true;
        }
        return false;
    default:
        return false;
    }
}

#include "moc_ipBox.cpp"
