#pragma once

#include "core/link/Prompts.h"

// Message boxes and file dialogs over whichever window is active.
class QtPrompts : public Prompts {
public:
    void message(const QString &text, const QString &title, const QString &detail = {}) override;
    bool confirm(const QString &text, const QString &title, const QString &detail = {}) override;
    QString openFileName(const QString &filter) override;
    QString saveFileName(const QString &filter) override;
};
