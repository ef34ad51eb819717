#pragma once

#include <QtGlobal>
#include <array>

// A sample EDID of a 1920 x 1080 monitor with a CTA extension block, both blocks summed right,
// the content of the simulated switcher's HDMI inputs until something is written to them.
namespace SimEdid {

using Block = std::array<quint8, 256>;
Block sample();

} // namespace SimEdid
