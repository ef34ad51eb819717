#pragma once

#include <QPlainTextEdit>
#include <functional>

// The Send box: a text box whose typed characters can be filtered (the hexadecimal send mode
// lets through only hexadecimal digits, blanks and Backspace). Shortcuts such as paste still work.
class SendBox : public QPlainTextEdit {
    Q_OBJECT
public:
    using Filter = std::function<bool(QChar typed)>;

    explicit SendBox(QWidget *parent = nullptr);
    // No filter: every key passes.
    void setFilter(Filter filter) { m_filter = std::move(filter); }

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Filter m_filter;
};
