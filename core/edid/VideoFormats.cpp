/*
 * Holds the CTA-861 VIC timings and the VESA timings behind established and standard timings as
 * constant rows, and converts between them and EDID's encodings: established-timing bits, two-byte
 * standard timings and 18-byte detailed timing descriptors. formatOf turns a row into a Format and
 * derives its exact rate. vicTable and dmtTable build their tables once, on first use, and the VIC
 * and DMT lookups read only those tables. VIC lookups index the table by number, while matches by
 * timing or by mode scan a table in order. dmtTable is built in dmtRows order, and dmtOfMode reads
 * both at the same index, so the two must stay parallel.
 */
#include "core/edid/VideoFormats.h"

#include <array>
#include <cmath>
#include <vector>

namespace VideoFormats {

namespace {

// A row of a timing table: the numbers as the published tables give them.
struct Row {
    int number; // the VIC, or the DMT ID
    int width, height;
    bool interlaced;
    // The rate the format is named by. formatOf only copies it; the exact rate hz is derived from
    // the clock and the totals.
    int nominalHz;
    // In kHz at nominalHz. With the totals this fixes Format::hz: for VIC 16, 148500000 / (2200 ×
    // 1125) = 60.
    int pixelClockKhz;
    // Porches and sync widths, in pixels and then in lines. The vertical ones are per field for
    // interlaced rows, so 1080i has 2 + 5 + 15 where 1080p has 4 + 5 + 36.
    int hFront, hSync, hBack, vFront, vSync, vBack;
    bool hsyncPositive, vsyncPositive;
    // A string literal held only by pointer, which Format copies as is, so it must have static
    // storage.
    const char *aspect;
};

// The CTA-861 formats. The 59.94 Hz family is given at its 60 Hz clock (27.027 MHz for 480p);
// the 240p and 288p formats are given with the line counts that make them 60.054 and 50.080 Hz.
constexpr Row vicRows[] = {
    {1, 640, 480, false, 60, 25200, 16, 96, 48, 10, 2, 33, false, false, "4:3"},
    {2, 720, 480, false, 60, 27027, 16, 62, 60, 9, 6, 30, false, false, "4:3"},
    {3, 720, 480, false, 60, 27027, 16, 62, 60, 9, 6, 30, false, false, "16:9"},
    {4, 1280, 720, false, 60, 74250, 110, 40, 220, 5, 5, 20, true, true, "16:9"},
    {5, 1920, 1080, true, 60, 74250, 88, 44, 148, 2, 5, 15, true, true, "16:9"},
    {6, 1440, 480, true, 60, 27027, 38, 124, 114, 4, 3, 15, false, false, "4:3"},
    {7, 1440, 480, true, 60, 27027, 38, 124, 114, 4, 3, 15, false, false, "16:9"},
    {8, 1440, 240, false, 60, 27000, 38, 124, 114, 4, 3, 15, false, false, "4:3"},
    {9, 1440, 240, false, 60, 27000, 38, 124, 114, 4, 3, 15, false, false, "16:9"},
    {10, 2880, 480, true, 60, 54054, 76, 248, 228, 4, 3, 15, false, false, "4:3"},
    {11, 2880, 480, true, 60, 54054, 76, 248, 228, 4, 3, 15, false, false, "16:9"},
    {12, 2880, 240, false, 60, 54000, 76, 248, 228, 4, 3, 15, false, false, "4:3"},
    {13, 2880, 240, false, 60, 54000, 76, 248, 228, 4, 3, 15, false, false, "16:9"},
    {14, 1440, 480, false, 60, 54054, 32, 124, 120, 9, 6, 30, false, false, "4:3"},
    {15, 1440, 480, false, 60, 54054, 32, 124, 120, 9, 6, 30, false, false, "16:9"},
    {16, 1920, 1080, false, 60, 148500, 88, 44, 148, 4, 5, 36, true, true, "16:9"},
    {17, 720, 576, false, 50, 27000, 12, 64, 68, 5, 5, 39, false, false, "4:3"},
    {18, 720, 576, false, 50, 27000, 12, 64, 68, 5, 5, 39, false, false, "16:9"},
    {19, 1280, 720, false, 50, 74250, 440, 40, 220, 5, 5, 20, true, true, "16:9"},
    {20, 1920, 1080, true, 50, 74250, 528, 44, 148, 2, 5, 15, true, true, "16:9"},
    {21, 1440, 576, true, 50, 27000, 24, 126, 138, 2, 3, 19, false, false, "4:3"},
    {22, 1440, 576, true, 50, 27000, 24, 126, 138, 2, 3, 19, false, false, "16:9"},
    {23, 1440, 288, false, 50, 27000, 24, 126, 138, 2, 3, 19, false, false, "4:3"},
    {24, 1440, 288, false, 50, 27000, 24, 126, 138, 2, 3, 19, false, false, "16:9"},
    {25, 2880, 576, true, 50, 54000, 48, 252, 276, 2, 3, 19, false, false, "4:3"},
    {26, 2880, 576, true, 50, 54000, 48, 252, 276, 2, 3, 19, false, false, "16:9"},
    {27, 2880, 288, false, 50, 54000, 48, 252, 276, 2, 3, 19, false, false, "4:3"},
    {28, 2880, 288, false, 50, 54000, 48, 252, 276, 2, 3, 19, false, false, "16:9"},
    {29, 1440, 576, false, 50, 54000, 24, 128, 136, 5, 5, 39, false, false, "4:3"},
    {30, 1440, 576, false, 50, 54000, 24, 128, 136, 5, 5, 39, false, false, "16:9"},
    {31, 1920, 1080, false, 50, 148500, 528, 44, 148, 4, 5, 36, true, true, "16:9"},
    {32, 1920, 1080, false, 24, 74250, 638, 44, 148, 4, 5, 36, true, true, "16:9"},
    {33, 1920, 1080, false, 25, 74250, 528, 44, 148, 4, 5, 36, true, true, "16:9"},
    {34, 1920, 1080, false, 30, 74250, 88, 44, 148, 4, 5, 36, true, true, "16:9"},
    {35, 2880, 480, false, 60, 108108, 64, 248, 240, 9, 6, 30, false, false, "4:3"},
    {36, 2880, 480, false, 60, 108108, 64, 248, 240, 9, 6, 30, false, false, "16:9"},
    {37, 2880, 576, false, 50, 108000, 48, 256, 272, 5, 5, 39, false, false, "4:3"},
    {38, 2880, 576, false, 50, 108000, 48, 256, 272, 5, 5, 39, false, false, "16:9"},
    {39, 1920, 1080, true, 50, 72000, 32, 168, 184, 23, 5, 57, true, false, "16:9"},
    {40, 1920, 1080, true, 100, 148500, 528, 44, 148, 2, 5, 15, true, true, "16:9"},
    {41, 1280, 720, false, 100, 148500, 440, 40, 220, 5, 5, 20, true, true, "16:9"},
    {42, 720, 576, false, 100, 54000, 12, 64, 68, 5, 5, 39, false, false, "4:3"},
    {43, 720, 576, false, 100, 54000, 12, 64, 68, 5, 5, 39, false, false, "16:9"},
    {44, 1440, 576, true, 100, 54000, 24, 126, 138, 2, 3, 19, false, false, "4:3"},
    {45, 1440, 576, true, 100, 54000, 24, 126, 138, 2, 3, 19, false, false, "16:9"},
    {46, 1920, 1080, true, 120, 148500, 88, 44, 148, 2, 5, 15, true, true, "16:9"},
    {47, 1280, 720, false, 120, 148500, 110, 40, 220, 5, 5, 20, true, true, "16:9"},
    {48, 720, 480, false, 120, 54054, 16, 62, 60, 9, 6, 30, false, false, "4:3"},
    {49, 720, 480, false, 120, 54054, 16, 62, 60, 9, 6, 30, false, false, "16:9"},
    {50, 1440, 480, true, 120, 54054, 38, 124, 114, 4, 3, 15, false, false, "4:3"},
    {51, 1440, 480, true, 120, 54054, 38, 124, 114, 4, 3, 15, false, false, "16:9"},
    {52, 720, 576, false, 200, 108000, 12, 64, 68, 5, 5, 39, false, false, "4:3"},
    {53, 720, 576, false, 200, 108000, 12, 64, 68, 5, 5, 39, false, false, "16:9"},
    {54, 1440, 576, true, 200, 108000, 24, 126, 138, 2, 3, 19, false, false, "4:3"},
    {55, 1440, 576, true, 200, 108000, 24, 126, 138, 2, 3, 19, false, false, "16:9"},
    {56, 720, 480, false, 240, 108108, 16, 62, 60, 9, 6, 30, false, false, "4:3"},
    {57, 720, 480, false, 240, 108108, 16, 62, 60, 9, 6, 30, false, false, "16:9"},
    {58, 1440, 480, true, 240, 108108, 38, 124, 114, 4, 3, 15, false, false, "4:3"},
    {59, 1440, 480, true, 240, 108108, 38, 124, 114, 4, 3, 15, false, false, "16:9"},
    {60, 1280, 720, false, 24, 59400, 1760, 40, 220, 5, 5, 20, true, true, "16:9"},
    {61, 1280, 720, false, 25, 74250, 2420, 40, 220, 5, 5, 20, true, true, "16:9"},
    {62, 1280, 720, false, 30, 74250, 1760, 40, 220, 5, 5, 20, true, true, "16:9"},
    {63, 1920, 1080, false, 120, 297000, 88, 44, 148, 4, 5, 36, true, true, "16:9"},
    {64, 1920, 1080, false, 100, 297000, 528, 44, 148, 4, 5, 36, true, true, "16:9"},
    {65, 1280, 720, false, 24, 59400, 1760, 40, 220, 5, 5, 20, true, true, "64:27"},
    {66, 1280, 720, false, 25, 74250, 2420, 40, 220, 5, 5, 20, true, true, "64:27"},
    {67, 1280, 720, false, 30, 74250, 1760, 40, 220, 5, 5, 20, true, true, "64:27"},
    {68, 1280, 720, false, 50, 74250, 440, 40, 220, 5, 5, 20, true, true, "64:27"},
    {69, 1280, 720, false, 60, 74250, 110, 40, 220, 5, 5, 20, true, true, "64:27"},
    {70, 1280, 720, false, 100, 148500, 440, 40, 220, 5, 5, 20, true, true, "64:27"},
    {71, 1280, 720, false, 120, 148500, 110, 40, 220, 5, 5, 20, true, true, "64:27"},
    {72, 1920, 1080, false, 24, 74250, 638, 44, 148, 4, 5, 36, true, true, "64:27"},
    {73, 1920, 1080, false, 25, 74250, 528, 44, 148, 4, 5, 36, true, true, "64:27"},
    {74, 1920, 1080, false, 30, 74250, 88, 44, 148, 4, 5, 36, true, true, "64:27"},
    {75, 1920, 1080, false, 50, 148500, 528, 44, 148, 4, 5, 36, true, true, "64:27"},
    {76, 1920, 1080, false, 60, 148500, 88, 44, 148, 4, 5, 36, true, true, "64:27"},
    {77, 1920, 1080, false, 100, 297000, 528, 44, 148, 4, 5, 36, true, true, "64:27"},
    {78, 1920, 1080, false, 120, 297000, 88, 44, 148, 4, 5, 36, true, true, "64:27"},
    {79, 1680, 720, false, 24, 59400, 1360, 40, 220, 5, 5, 20, true, true, "64:27"},
    {80, 1680, 720, false, 25, 59400, 1228, 40, 220, 5, 5, 20, true, true, "64:27"},
    {81, 1680, 720, false, 30, 59400, 700, 40, 220, 5, 5, 20, true, true, "64:27"},
    {82, 1680, 720, false, 50, 82500, 260, 40, 220, 5, 5, 20, true, true, "64:27"},
    {83, 1680, 720, false, 60, 99000, 260, 40, 220, 5, 5, 20, true, true, "64:27"},
    {84, 1680, 720, false, 100, 165000, 60, 40, 220, 5, 5, 95, true, true, "64:27"},
    {85, 1680, 720, false, 120, 198000, 60, 40, 220, 5, 5, 95, true, true, "64:27"},
    {86, 2560, 1080, false, 24, 99000, 998, 44, 148, 4, 5, 11, true, true, "64:27"},
    {87, 2560, 1080, false, 25, 90000, 448, 44, 148, 4, 5, 36, true, true, "64:27"},
    {88, 2560, 1080, false, 30, 118800, 768, 44, 148, 4, 5, 36, true, true, "64:27"},
    {89, 2560, 1080, false, 50, 185625, 548, 44, 148, 4, 5, 36, true, true, "64:27"},
    {90, 2560, 1080, false, 60, 198000, 248, 44, 148, 4, 5, 11, true, true, "64:27"},
    {91, 2560, 1080, false, 100, 371250, 218, 44, 148, 4, 5, 161, true, true, "64:27"},
    {92, 2560, 1080, false, 120, 495000, 548, 44, 148, 4, 5, 161, true, true, "64:27"},
    {93, 3840, 2160, false, 24, 297000, 1276, 88, 296, 8, 10, 72, true, true, "16:9"},
    {94, 3840, 2160, false, 25, 297000, 1056, 88, 296, 8, 10, 72, true, true, "16:9"},
    {95, 3840, 2160, false, 30, 297000, 176, 88, 296, 8, 10, 72, true, true, "16:9"},
    {96, 3840, 2160, false, 50, 594000, 1056, 88, 296, 8, 10, 72, true, true, "16:9"},
    {97, 3840, 2160, false, 60, 594000, 176, 88, 296, 8, 10, 72, true, true, "16:9"},
    {98, 4096, 2160, false, 24, 297000, 1020, 88, 296, 8, 10, 72, true, true, "256:135"},
    {99, 4096, 2160, false, 25, 297000, 968, 88, 128, 8, 10, 72, true, true, "256:135"},
    {100, 4096, 2160, false, 30, 297000, 88, 88, 128, 8, 10, 72, true, true, "256:135"},
    {101, 4096, 2160, false, 50, 594000, 968, 88, 128, 8, 10, 72, true, true, "256:135"},
    {102, 4096, 2160, false, 60, 594000, 88, 88, 128, 8, 10, 72, true, true, "256:135"},
    {103, 3840, 2160, false, 24, 297000, 1276, 88, 296, 8, 10, 72, true, true, "64:27"},
    {104, 3840, 2160, false, 25, 297000, 1056, 88, 296, 8, 10, 72, true, true, "64:27"},
    {105, 3840, 2160, false, 30, 297000, 176, 88, 296, 8, 10, 72, true, true, "64:27"},
    {106, 3840, 2160, false, 50, 594000, 1056, 88, 296, 8, 10, 72, true, true, "64:27"},
    {107, 3840, 2160, false, 60, 594000, 176, 88, 296, 8, 10, 72, true, true, "64:27"},
    {108, 1280, 720, false, 48, 90000, 960, 40, 220, 5, 5, 20, true, true, "16:9"},
    {109, 1280, 720, false, 48, 90000, 960, 40, 220, 5, 5, 20, true, true, "64:27"},
    {110, 1680, 720, false, 48, 99000, 810, 40, 220, 5, 5, 20, true, true, "64:27"},
    {111, 1920, 1080, false, 48, 148500, 638, 44, 148, 4, 5, 36, true, true, "16:9"},
    {112, 1920, 1080, false, 48, 148500, 638, 44, 148, 4, 5, 36, true, true, "64:27"},
    {113, 2560, 1080, false, 48, 198000, 998, 44, 148, 4, 5, 11, true, true, "64:27"},
    {114, 3840, 2160, false, 48, 594000, 1276, 88, 296, 8, 10, 72, true, true, "16:9"},
    {115, 4096, 2160, false, 48, 594000, 1020, 88, 296, 8, 10, 72, true, true, "256:135"},
    {116, 3840, 2160, false, 48, 594000, 1276, 88, 296, 8, 10, 72, true, true, "64:27"},
    {117, 3840, 2160, false, 100, 1188000, 1056, 88, 296, 8, 10, 72, true, true, "16:9"},
    {118, 3840, 2160, false, 120, 1188000, 176, 88, 296, 8, 10, 72, true, true, "16:9"},
    {119, 3840, 2160, false, 100, 1188000, 1056, 88, 296, 8, 10, 72, true, true, "64:27"},
    {120, 3840, 2160, false, 120, 1188000, 176, 88, 296, 8, 10, 72, true, true, "64:27"},
    {121, 5120, 2160, false, 24, 396000, 1996, 88, 296, 8, 10, 22, true, true, "64:27"},
    {122, 5120, 2160, false, 25, 396000, 1696, 88, 296, 8, 10, 22, true, true, "64:27"},
    {123, 5120, 2160, false, 30, 396000, 664, 88, 128, 8, 10, 22, true, true, "64:27"},
    {124, 5120, 2160, false, 48, 742500, 746, 88, 296, 8, 10, 297, true, true, "64:27"},
    {125, 5120, 2160, false, 50, 742500, 1096, 88, 296, 8, 10, 72, true, true, "64:27"},
    {126, 5120, 2160, false, 60, 742500, 164, 88, 128, 8, 10, 72, true, true, "64:27"},
    {127, 5120, 2160, false, 100, 1485000, 1096, 88, 296, 8, 10, 72, true, true, "64:27"},
    {193, 5120, 2160, false, 120, 1485000, 164, 88, 128, 8, 10, 72, true, true, "64:27"},
    {194, 7680, 4320, false, 24, 1188000, 2552, 176, 592, 16, 20, 144, true, true, "16:9"},
    {195, 7680, 4320, false, 25, 1188000, 2352, 176, 592, 16, 20, 44, true, true, "16:9"},
    {196, 7680, 4320, false, 30, 1188000, 552, 176, 592, 16, 20, 44, true, true, "16:9"},
    {197, 7680, 4320, false, 48, 2376000, 2552, 176, 592, 16, 20, 144, true, true, "16:9"},
    {198, 7680, 4320, false, 50, 2376000, 2352, 176, 592, 16, 20, 44, true, true, "16:9"},
    {199, 7680, 4320, false, 60, 2376000, 552, 176, 592, 16, 20, 44, true, true, "16:9"},
    {200, 7680, 4320, false, 100, 4752000, 2112, 176, 592, 16, 20, 144, true, true, "16:9"},
    {201, 7680, 4320, false, 120, 4752000, 352, 176, 592, 16, 20, 144, true, true, "16:9"},
    {202, 7680, 4320, false, 24, 1188000, 2552, 176, 592, 16, 20, 144, true, true, "64:27"},
    {203, 7680, 4320, false, 25, 1188000, 2352, 176, 592, 16, 20, 44, true, true, "64:27"},
    {204, 7680, 4320, false, 30, 1188000, 552, 176, 592, 16, 20, 44, true, true, "64:27"},
    {205, 7680, 4320, false, 48, 2376000, 2552, 176, 592, 16, 20, 144, true, true, "64:27"},
    {206, 7680, 4320, false, 50, 2376000, 2352, 176, 592, 16, 20, 44, true, true, "64:27"},
    {207, 7680, 4320, false, 60, 2376000, 552, 176, 592, 16, 20, 44, true, true, "64:27"},
    {208, 7680, 4320, false, 100, 4752000, 2112, 176, 592, 16, 20, 144, true, true, "64:27"},
    {209, 7680, 4320, false, 120, 4752000, 352, 176, 592, 16, 20, 144, true, true, "64:27"},
    {210, 10240, 4320, false, 24, 1485000, 1492, 176, 592, 16, 20, 594, true, true, "64:27"},
    {211, 10240, 4320, false, 25, 1485000, 2492, 176, 592, 16, 20, 44, true, true, "64:27"},
    {212, 10240, 4320, false, 30, 1485000, 288, 176, 296, 16, 20, 144, true, true, "64:27"},
    {213, 10240, 4320, false, 48, 2970000, 1492, 176, 592, 16, 20, 594, true, true, "64:27"},
    {214, 10240, 4320, false, 50, 2970000, 2492, 176, 592, 16, 20, 44, true, true, "64:27"},
    {215, 10240, 4320, false, 60, 2970000, 288, 176, 296, 16, 20, 144, true, true, "64:27"},
    {216, 10240, 4320, false, 100, 5940000, 2192, 176, 592, 16, 20, 144, true, true, "64:27"},
    {217, 10240, 4320, false, 120, 5940000, 288, 176, 296, 16, 20, 144, true, true, "64:27"},
    {218, 4096, 2160, false, 100, 1188000, 800, 88, 296, 8, 10, 72, true, true, "256:135"},
    {219, 4096, 2160, false, 120, 1188000, 88, 88, 128, 8, 10, 72, true, true, "256:135"},
};

// The VESA timings the established and the common standard timings name; the IBM and Apple modes
// of the established timings have no DMT ID (0 here).
struct DmtRow {
    // The row's number is the DMT ID, or 0 for the IBM and Apple modes.
    Row row;
    // dmtOfMode skips rows with this set, so a 1920x1200 mode at 60 Hz resolves to the 0x45 row
    // and never 0x44. dmt1920x1200Rb reaches 0x44 by its ID instead.
    bool reducedOnly; // a reduced-blanking variant that a standard timing does not name
};
// dmtTable keeps this order, and dmtOfMode reads dmtRows[i] beside dmtTable()[i], so rows may only
// be reordered in both at once. The first row matching a mode wins.
constexpr DmtRow dmtRows[] = {
    {{0, 720, 400, false, 70, 28320, 18, 108, 54, 12, 2, 35, false, true, "9:5"}, false},
    {{0, 720, 400, false, 88, 35500, 18, 108, 54, 12, 2, 35, false, true, "9:5"}, false},
    {{0x04, 640, 480, false, 60, 25175, 16, 96, 48, 10, 2, 33, false, false, "4:3"}, false},
    {{0, 640, 480, false, 67, 30240, 64, 64, 96, 3, 3, 39, false, false, "4:3"}, false},
    {{0x05, 640, 480, false, 72, 31500, 24, 40, 128, 9, 3, 28, false, false, "4:3"}, false},
    {{0x06, 640, 480, false, 75, 31500, 16, 64, 120, 1, 3, 16, false, false, "4:3"}, false},
    {{0x07, 640, 480, false, 85, 36000, 56, 56, 80, 1, 3, 25, false, false, "4:3"}, false},
    {{0x08, 800, 600, false, 56, 36000, 24, 72, 128, 1, 2, 22, true, true, "4:3"}, false},
    {{0x09, 800, 600, false, 60, 40000, 40, 128, 88, 1, 4, 23, true, true, "4:3"}, false},
    {{0x0A, 800, 600, false, 72, 50000, 56, 120, 64, 37, 6, 23, true, true, "4:3"}, false},
    {{0x0B, 800, 600, false, 75, 49500, 16, 80, 160, 1, 3, 21, true, true, "4:3"}, false},
    {{0x0C, 800, 600, false, 85, 56250, 32, 64, 152, 1, 3, 27, true, true, "4:3"}, false},
    {{0, 832, 624, false, 75, 57284, 32, 64, 224, 1, 3, 39, false, false, "4:3"}, false},
    {{0x0F, 1024, 768, true, 87, 44900, 8, 176, 56, 0, 4, 20, true, true, "4:3"}, false},
    {{0x10, 1024, 768, false, 60, 65000, 24, 136, 160, 3, 6, 29, false, false, "4:3"}, false},
    {{0x11, 1024, 768, false, 70, 75000, 24, 136, 144, 3, 6, 29, false, false, "4:3"}, false},
    {{0x12, 1024, 768, false, 75, 78750, 16, 96, 176, 1, 3, 28, true, true, "4:3"}, false},
    {{0x13, 1024, 768, false, 85, 94500, 48, 96, 208, 1, 3, 36, true, true, "4:3"}, false},
    {{0x15, 1152, 864, false, 75, 108000, 64, 128, 256, 1, 3, 32, true, true, "4:3"}, false},
    {{0, 1152, 870, false, 75, 100000, 32, 128, 144, 3, 3, 39, false, false, "192:145"}, false},
    {{0x55, 1280, 720, false, 60, 74250, 110, 40, 220, 5, 5, 20, true, true, "16:9"}, false},
    {{0x1C, 1280, 800, false, 60, 83500, 72, 128, 200, 3, 6, 22, false, true, "16:10"}, false},
    {{0x20, 1280, 960, false, 60, 108000, 96, 112, 312, 1, 3, 36, true, true, "4:3"}, false},
    {{0x23, 1280, 1024, false, 60, 108000, 48, 112, 248, 1, 3, 38, true, true, "5:4"}, false},
    {{0x24, 1280, 1024, false, 75, 135000, 16, 144, 248, 1, 3, 38, true, true, "5:4"}, false},
    {{0x2A, 1400, 1050, false, 60, 121750, 88, 144, 232, 3, 4, 32, false, true, "4:3"}, false},
    {{0x2F, 1440, 900, false, 60, 106500, 80, 152, 232, 3, 6, 25, false, true, "16:10"}, false},
    {{0x53, 1600, 900, false, 60, 108000, 24, 80, 96, 1, 3, 96, true, true, "16:9"}, false},
    {{0x33, 1600, 1200, false, 60, 162000, 64, 192, 304, 1, 3, 46, true, true, "4:3"}, false},
    {{0x3A, 1680, 1050, false, 60, 146250, 104, 176, 280, 3, 6, 30, false, true, "16:10"}, false},
    {{0x52, 1920, 1080, false, 60, 148500, 88, 44, 148, 4, 5, 36, true, true, "16:9"}, false},
    {{0x45, 1920, 1200, false, 60, 193250, 136, 200, 336, 3, 6, 36, false, true, "16:10"}, false},
    {{0x44, 1920, 1200, false, 60, 154000, 48, 32, 80, 3, 6, 26, true, false, "16:10"}, true},
    {{0x49, 1920, 1440, false, 60, 234000, 128, 208, 344, 1, 3, 56, false, true, "4:3"}, false},
    {{0x54, 2048, 1152, false, 60, 162000, 26, 80, 96, 1, 3, 44, true, true, "16:9"}, false},
};

// Copies a row into a Format, putting its number in vic or in dmt as isVic says, and derives the
// exact rate from the clock and the totals.
Format formatOf(const Row &row, bool isVic)
{
    Format f;
    f.vic = isVic ? row.number : 0;
    f.dmt = isVic ? 0 : row.number;
    f.width = row.width;
    f.height = row.height;
    f.interlaced = row.interlaced;
    f.nominalHz = row.nominalHz;
    f.pixelClockKhz = row.pixelClockKhz;
    f.hFront = row.hFront;
    f.hSync = row.hSync;
    f.hBack = row.hBack;
    f.vFront = row.vFront;
    f.vSync = row.vSync;
    f.vBack = row.vBack;
    f.hsyncPositive = row.hsyncPositive;
    f.vsyncPositive = row.vsyncPositive;
    f.aspect = row.aspect;
    // Gives fields a second for interlaced rows: VIC 5 gives 74250000 / (2200 × 1125) = 30 frames,
    // doubled to 60, and VIC 8 with 1716 × 262 gives 60.054. hTotal and vTotalFrame read the
    // fields set above, vic included, so this must come last.
    f.hz = row.pixelClockKhz * 1000.0 / (double(f.hTotal()) * f.vTotalFrame()) *
           (f.interlaced ? 2 : 1);
    return f;
}

// Every VIC's format at its number; empty entries (vic 0) for the numbers without one.
const std::array<Format, 220> &vicTable()
{
    // Built once, on first call, with the index equal to the VIC. Numbers with no row (128 to 192)
    // stay value-initialised with vic 0. The size must exceed the largest number in vicRows (219).
    static const std::array<Format, 220> table = [] {
        std::array<Format, 220> t{};
        for (const Row &row : vicRows)
            t[size_t(row.number)] = formatOf(row, true);
        return t;
    }();
    return table;
}

const std::vector<Format> &dmtTable()
{
    // Built once: one entry per dmtRows row, in the same order, keeping a dmt of 0 for the modes
    // without an ID.
    static const std::vector<Format> table = [] {
        std::vector<Format> t;
        for (const DmtRow &row : dmtRows)
            t.push_back(formatOf(row.row, false));
        return t;
    }();
    return table;
}

// Active size, interlace and every porch and sync width must be equal. Polarity, aspect and the
// numbers are ignored, so VICs that differ only in aspect all match.
bool sameTiming(const Format &a, const Format &b)
{
    if (a.width != b.width || a.height != b.height || a.interlaced != b.interlaced ||
        a.hFront != b.hFront || a.hSync != b.hSync || a.hBack != b.hBack || a.vFront != b.vFront ||
        a.vSync != b.vSync || a.vBack != b.vBack)
        return false;
    // The tolerance is 0.1 % of the second value. A 59.94 Hz 1080p descriptor at 148350 kHz
    // against VIC 16: |148350 − 148500| = 150 exceeds 148.5, but 148500 / 1.001 ≈ 148351.6 lies
    // within 1.6, so it matches by the second test.
    const auto near = [](double x, double y) { return std::abs(x - y) <= y * 0.001; };
    return near(a.pixelClockKhz, b.pixelClockKhz) || near(a.pixelClockKhz, b.pixelClockKhz / 1.001);
}

} // namespace

// The bounds check guards the array index. An in-range number without a row still yields nullptr,
// through its vic of 0.
const Format *byVic(int vic)
{
    if (vic < 1 || vic >= int(vicTable().size()))
        return nullptr;
    const Format &format = vicTable()[size_t(vic)];
    return format.vic ? &format : nullptr;
}

QString vicName(int vic)
{
    const Format *format = byVic(vic);
    if (!format)
        return {};
    // QString::arg fills the lowest-numbered placeholder left on each call, so the calls take %1
    // to %5 in turn: VIC 5 gives "1920x1080i 60 Hz 16:9".
    return QStringLiteral("%1x%2%3 %4 Hz %5")
        .arg(format->width)
        .arg(format->height)
        .arg(QChar(format->interlaced ? u'i' : u'p'))
        .arg(format->nominalHz)
        .arg(QLatin1String(format->aspect));
}

QList<int> vicsOfTiming(const Format &timing)
{
    QList<int> vics;
    // Scans in VIC order, so the list comes out ascending. Entries with vic 0 are skipped before
    // any comparison.
    for (const Format &format : vicTable())
        if (format.vic && sameTiming(timing, format))
            vics << format.vic;
    return vics;
}

int vicOfHdmiVic(int hdmiVic)
{
    // Index 0 is a placeholder so that HDMI VIC n reads vics[n]. By the rows above, 95, 94 and 93
    // are 3840x2160 at 30, 25 and 24 Hz, and 98 is 4096x2160 at 24 Hz.
    static constexpr int vics[5] = {0, 95, 94, 93, 98};
    return hdmiVic >= 1 && hdmiVic <= 4 ? vics[hdmiVic] : 0;
}

int hdmiVicOfVic(int vic)
{
    // Inverts vicOfHdmiVic by trying its four codes, so the two functions cannot disagree. None of
    // the four maps to 0, so a VIC of 0 returns 0.
    for (int hdmiVic = 1; hdmiVic <= 4; ++hdmiVic)
        if (vicOfHdmiVic(hdmiVic) == vic)
            return hdmiVic;
    return 0;
}

const QList<Established> &establishedTimings()
{
    // Built once. Bit i of the 17 lives in byte 35 + i / 8 at mask 0x80 >> (i % 8), most
    // significant bit first. So 1024x768 interlaced at 87 Hz (i = 11) is byte 36, mask 0x10, and
    // 1152x870 (i = 16) is byte 37, mask 0x80.
    static const QList<Established> timings = [] {
        struct Bit {
            int width, height, hz;
            bool interlaced;
        };
        // Listed in bit order, which the loop turns into byte and mask. Each rate is the nominal
        // integer, widened to Mode's double.
        static constexpr Bit bits[17] = {
            {720, 400, 70, false},   {720, 400, 88, false},  {640, 480, 60, false},
            {640, 480, 67, false},   {640, 480, 72, false},  {640, 480, 75, false},
            {800, 600, 56, false},   {800, 600, 60, false},  {800, 600, 72, false},
            {800, 600, 75, false},   {832, 624, 75, false},  {1024, 768, 87, true},
            {1024, 768, 60, false},  {1024, 768, 70, false}, {1024, 768, 75, false},
            {1280, 1024, 75, false}, {1152, 870, 75, false}};
        QList<Established> list;
        for (int i = 0; i < 17; ++i)
            list << Established{
                35 + i / 8, quint8(0x80 >> (i % 8)),
                Mode{bits[i].width, bits[i].height, double(bits[i].hz), bits[i].interlaced}};
        return list;
    }();
    return timings;
}

QList<Mode> established(quint8 b35, quint8 b36, quint8 b37)
{
    const quint8 bytes[3] = {b35, b36, b37};
    QList<Mode> modes;
    // Byte is always 35 to 37 here, so byte − 35 indexes the three arguments. Modes come out in
    // bit order.
    for (const Established &timing : establishedTimings())
        if (bytes[timing.byte - 35] & timing.mask)
            modes << timing.mode;
    return modes;
}

namespace {

// Turns a width and a 2-bit aspect code into a height, with integer division truncating. Width
// 1920 with code 0 at EDID 1.3 gives 1200; 1280 with code 3 gives 720.
int standardHeight(int width, int aspectCode, int edidMinor)
{
    switch (aspectCode) {
    case 0:
        return edidMinor < 3 ? width : width * 10 / 16;
    case 1:
        return width * 3 / 4;
    case 2:
        return width * 4 / 5;
    default:
        return width * 9 / 16;
    }
}

} // namespace

std::optional<Mode> standardTiming(quint8 b1, quint8 b2, int edidMinor)
{
    // Both pairs mark unused slots.
    if ((b1 == 0x01 && b2 == 0x01) || (b1 == 0 && b2 == 0))
        return std::nullopt;
    // b1 = 0xD1 (209) gives (209 + 31) × 8 = 1920; b1 = 255 reaches 2288.
    const int width = (b1 + 31) * 8;
    // The top two bits of b2 are the aspect code and the low six are the rate minus 60. So b2 =
    // 0xC0 with b1 = 0xD1 is 1920x1080 at 60 Hz. The mode is always progressive.
    return Mode{width, standardHeight(width, b2 >> 6, edidMinor), double((b2 & 0x3F) + 60), false};
}

std::optional<std::pair<quint8, quint8>> standardTimingBytes(int width, int height, int hz,
                                                             int edidMinor)
{
    // The limits follow the encoding: b1 = width / 8 − 31 must fall in 1 to 255, and the rate
    // offset must fit six bits (0 to 63).
    if (width % 8 || width < 256 || width > 2288 || hz < 60 || hz > 123)
        return std::nullopt;
    // Tries codes 0 to 3 in order and takes the first whose height matches, so before EDID 1.3 a
    // square mode takes code 0. 1920x1080 at 60 Hz gives b1 = 209 (0xD1) and code 3, so b2 = 0xC0.
    for (int code = 0; code < 4; ++code)
        if (standardHeight(width, code, edidMinor) == height)
            return std::pair{quint8(width / 8 - 31), quint8(code << 6 | (hz - 60))};
    return std::nullopt;
}

const Format *dmtOfMode(const Mode &mode)
{
    // Linear scan in dmtRows order. It returns the first non-reduced row with the mode's size and
    // interlace whose nominal rate lies within 0.5 Hz of mode.hz. So 640x480 at 75 Hz finds the 75
    // Hz row and not the 72 Hz one.
    for (size_t i = 0; i < dmtTable().size(); ++i) {
        const Format &f = dmtTable()[i];
        if (!dmtRows[i].reducedOnly && f.width == mode.width && f.height == mode.height &&
            f.interlaced == mode.interlaced && std::abs(f.nominalHz - mode.hz) < 0.5)
            return &f;
    }
    return nullptr;
}

// Found by its DMT ID, since dmtOfMode never returns this row.
const Format &dmt1920x1200Rb()
{
    for (const Format &f : dmtTable())
        if (f.dmt == 0x44)
            return f;
    // dmtRows holds a 0x44 row, so the loop always returns before here.
    Q_UNREACHABLE();
}

// Checks each value against its field width in the descriptor. The clock has 16 bits in 10 kHz
// units, active size and blanking 12 bits, horizontal front porch and sync 10 bits, and the
// vertical ones 6 bits. The vertical size checked is one field's.
bool fitsDetailedTiming(const Format &f)
{
    // Rounds the kHz clock to the nearest 10 kHz: 25175 gives 2518 (25.18 MHz). VIC 97's 594000
    // gives 59400 and fits; VIC 117's 1188000 gives 118800 and does not.
    const int clock = (f.pixelClockKhz + 5) / 10;
    // hBack has no field of its own and is carried only inside the blanking, so the blanking sum
    // is what gets bounded.
    const int hb = f.hFront + f.hSync + f.hBack;
    const int vb = f.vFront + f.vSync + f.vBack;
    return clock > 0 && clock <= 0xFFFF && f.width > 0 && f.width <= 0xFFF && hb > 0 &&
           hb <= 0xFFF && f.vActiveField() > 0 && f.vActiveField() <= 0xFFF && vb > 0 &&
           vb <= 0xFFF && f.hFront <= 0x3FF && f.hSync <= 0x3FF && f.vFront <= 0x3F &&
           f.vSync <= 0x3F;
}

// Packs a format into the 18 descriptor bytes, splitting each value into a low byte and its high
// bits. fromDetailedTiming reads the same layout back.
QByteArray detailedTiming(const Format &f, int hImageMm, int vImageMm)
{
    const int clock = (f.pixelClockKhz + 5) / 10;
    const int ha = f.width;
    const int hb = f.hFront + f.hSync + f.hBack;
    const int va = f.vActiveField();
    const int vb = f.vFront + f.vSync + f.vBack;
    // The values above are only used after this check, which keeps every high-bit part within its
    // field.
    if (!fitsDetailedTiming(f))
        return {};
    // 0x18 selects digital separate sync, the sync type under which bits 2 and 1 carry the
    // vertical and horizontal polarities.
    const int flags = (f.interlaced ? 0x80 : 0) | 0x18 | (f.vsyncPositive ? 0x04 : 0) |
                      (f.hsyncPositive ? 0x02 : 0);
    // Traced for VIC 16: clock 14850 = 0x3A02 gives bytes 0x02 and 0x3A. Active 1920 = 0x780 and
    // blanking 280 = 0x118 give 0x80, 0x18 and 0x71 for their shared high nibbles. Only the low 12
    // bits of each image size are stored. Bytes 15 and 16 are the borders, left 0.
    const int bytes[18] = {clock & 0xFF,
                           clock >> 8 & 0xFF,
                           ha & 0xFF,
                           hb & 0xFF,
                           (ha >> 8 & 0x0F) << 4 | (hb >> 8 & 0x0F),
                           va & 0xFF,
                           vb & 0xFF,
                           (va >> 8 & 0x0F) << 4 | (vb >> 8 & 0x0F),
                           f.hFront & 0xFF,
                           f.hSync & 0xFF,
                           (f.vFront & 0x0F) << 4 | (f.vSync & 0x0F),
                           (f.hFront >> 8 & 3) << 6 | (f.hSync >> 8 & 3) << 4 |
                               (f.vFront >> 4 & 3) << 2 | (f.vSync >> 4 & 3),
                           hImageMm & 0xFF,
                           vImageMm & 0xFF,
                           (hImageMm >> 8 & 0x0F) << 4 | (vImageMm >> 8 & 0x0F),
                           0,
                           0,
                           flags};
    QByteArray out;
    // Each int already holds a byte value masked to 0 to 255, and char() keeps those bits.
    for (const int byte : bytes)
        out.append(char(byte));
    return out;
}

// Reverses detailedTiming's layout. vic, dmt and aspect keep their defaults because a descriptor
// carries none of them.
std::optional<Format> fromDetailedTiming(QByteArrayView d, int *hImageMm, int *vImageMm)
{
    // Rejects short input before any at() read, since at() indexes up to byte 17.
    if (d.size() < 18)
        return std::nullopt;
    // Reads each byte as unsigned, so values are 0 to 255 and shifted high bits never turn
    // negative.
    const auto at = [&](int i) { return int(quint8(d[i])); };
    Format f;
    // A zero clock means the 18 bytes hold a display descriptor, which the check below rejects.
    f.pixelClockKhz = (at(0) | at(1) << 8) * 10;
    const int hBlank = at(3) | (at(4) & 0x0F) << 8;
    const int vActive = at(5) | (at(7) & 0xF0) << 4;
    const int vBlank = at(6) | (at(7) & 0x0F) << 8;
    f.width = at(2) | (at(4) & 0xF0) << 4;
    // Byte 11 holds the top two bits of hFront, hSync, vFront and vSync, from bit 7 down. Each
    // pair is shifted back above its low part.
    f.hFront = at(8) | (at(11) & 0xC0) << 2;
    f.hSync = at(9) | (at(11) & 0x30) << 4;
    f.vFront = (at(10) >> 4) | (at(11) & 0x0C) << 2;
    f.vSync = (at(10) & 0x0F) | (at(11) & 0x03) << 4;
    // The back porches are what remains of the blanking. A descriptor whose front porch and sync
    // exceed its blanking yields a negative value, rejected below.
    f.hBack = hBlank - f.hFront - f.hSync;
    f.vBack = vBlank - f.vFront - f.vSync;
    const int flags = at(17);
    f.interlaced = flags & 0x80;
    // A descriptor counts one field's lines, so an interlaced height is doubled back to the
    // frame's.
    f.height = f.interlaced ? 2 * vActive : vActive;
    // The polarity bits carry polarity only under digital separate sync. For any other sync type
    // both polarities stay false.
    if ((flags & 0x18) == 0x18) {
        f.hsyncPositive = flags & 0x02;
        f.vsyncPositive = flags & 0x04;
    }
    // Rejects impossible timings before the rate is computed. Width and vActive above zero keep
    // hTotal and vTotalFrame, and so the divisor, from being zero.
    if (f.pixelClockKhz == 0 || f.width == 0 || vActive == 0 || hBlank == 0 || vBlank == 0 ||
        f.hBack < 0 || f.vBack < 0)
        return std::nullopt;
    // Same derivation as formatOf, but vic is 0 here, so an interlaced frame always counts the
    // extra half line. A 148350 kHz 1080p descriptor gives 148350000 / 2475000 ≈ 59.94, rounded to
    // a nominal 60.
    f.hz =
        f.pixelClockKhz * 1000.0 / (double(f.hTotal()) * f.vTotalFrame()) * (f.interlaced ? 2 : 1);
    f.nominalHz = int(std::lround(f.hz));
    // Image sizes are written only through non-null pointers. Byte 14 holds the high nibble of the
    // horizontal size above that of the vertical.
    if (hImageMm)
        *hImageMm = at(12) | (at(14) & 0xF0) << 4;
    if (vImageMm)
        *vImageMm = at(13) | (at(14) & 0x0F) << 8;
    return f;
}

} // namespace VideoFormats
