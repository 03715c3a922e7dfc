// DialogLayout: fits a template's controls, placed by dialog units, to the sizes the toolkit's
// controls really need. The toolkit's buttons, fields, drop-downs and spin buttons are taller and
// wider than the system's the templates were drawn for, so the units alone would squeeze them
// into and over each other.
//
// Rows: every control that needs more height than its rectangle pushes down everything whose top
// lies at or below its bottom edge, so a row grows to its tallest control; controls spanning
// several rows (group boxes, lists, multi-line fields and texts) stretch with the rows they span,
// and the window grows with its rows.
// Columns: a control that needs more width grows, and pushes right the controls to its right that
// share rows with it; a group box around it grows with it; the window's right edge moves out when
// a control would reach beyond it.
// A spin button attached to the right of its buddy stands beside it, not over it: the pair takes
// the buddy's rectangle, widened where the two need more.
#pragma once

#include "platform/mfc/afxtypes.h"

#include <vector>

class DialogLayout {
public:
    struct Item {
        RECT rect{};          // pixels, as the dialog units map
        int needWidth = 0;    // the control's natural width (0: any)
        int needHeight = 0;   // its natural height (0: any)
        bool stretches = false;  // its height follows the rows it spans (else natural)
        bool container = false;  // a group box: holds the controls inside it
        int spinOf = -1;         // a spin button: the index of the buddy it stands beside
    };

    // Places items; client is the template's client size and grows as needed; a control that
    // moved keeps its gap to the window's edges, up to margin.
    static std::vector<RECT> Arrange(const std::vector<Item>& items, SIZE& client, SIZE margin);
};
