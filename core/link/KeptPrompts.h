#pragma once

#include "core/link/Prompts.h"

#include <QList>
#include <QString>

// Prompts that show nothing: every message and question is kept, in order; every question answers
// No and every file dialog answers as a cancel unless a subclass answers it. For a program without
// windows, and for tests.
class KeptPrompts : public Prompts {
public:
    struct Shown {
        QString text;
        QString title;
        QString detail;
    };
    QList<Shown> shown;

    void message(const QString &text, const QString &title, const QString &detail = {}) override
    {
        shown.append({text, title, detail});
    }
    bool confirm(const QString &text, const QString &title, const QString &detail = {}) override
    {
        shown.append({text, title, detail});
        return answerQuestion();
    }
    QString openFileName(const QString &filter) override { return answerFile(filter); }
    QString saveFileName(const QString &filter) override { return answerFile(filter); }

protected:
    // Nobody is there to say Yes on the operator's behalf.
    virtual bool answerQuestion() { return false; }
    virtual QString answerFile(const QString &filter)
    {
        Q_UNUSED(filter)
        return {};
    }
};
