#pragma once

#include "Prompts.h"

// Message boxes over whichever window is active.
class QtPrompts : public Prompts {
public:
    void message(const QString &text, const QString &title, const QString &detail = {}) override;
};
