#pragma once

#include "Prompts.h"

#include <QList>
#include <QString>

// Records every message instead of showing it.
class RecordingPrompts : public Prompts {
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

    // "text|title" of each message, for compact comparisons.
    QStringList summary() const
    {
        QStringList lines;
        for (const Shown &s : shown)
            lines << s.text + u'|' + s.title;
        return lines;
    }
};
