#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// EDIDs made from a choice: the displays an integrator most often needs to pretend to be. Every
// image made here passes a conformity check with no failure and no warning.
namespace EdidTemplates {

struct Template {
    QString id;          // "1080p60-stereo": what tavrelctl and a saved choice name it by
    QString title;       // "1080p60 stereo": what the panel shows
    QString description; // one sentence: what it offers and when to reach for it
};

// Every template, the default first.
QList<Template> all();
// The default template's id.
QString defaultId();
// The image of a template: 256 bytes with a CTA-861 extension, 128 bytes without one; empty for
// an id that names no template.
QByteArray make(const QString &id);

} // namespace EdidTemplates
