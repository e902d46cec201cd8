// Dialog resources as data: a window and its controls in dialog units, and the module's bitmaps and
// icons, which a program hands to the library once (SetResourceModule) and names by number.
#pragma once

#include <span>

class QFont;
class QRect;

namespace optima {

enum class ControlKind { Picture, PushButton, CheckBox, GroupBox, TextBox, UpDown, Label };

// Control styles. Push buttons and check boxes are tab stops; the other kinds never are.
enum ControlStyle : unsigned {
    kStyleNone = 0,
    kDefaultButton = 1u << 0,    // push button: drawn as the default, pressed by Enter
    kWrapTop = 1u << 1,          // check box: caption wrapped over several lines, box and text at the top
    kCentred = 1u << 2,          // label: each line centred
    kUpDownWrap = 1u << 3,       // up-down: a step past one end of the range lands on the other end
    kUpDownArrowKeys = 1u << 4,  // up-down: Up and Down pressed in the buddy step the value
    kUpDownAlignRight = 1u << 5, // up-down: placed at the right edge of its buddy, as high as the buddy
};

struct ControlResource {
    int id;
    ControlKind kind;
    const char* caption;  // null: none
    int x, y, cx, cy;     // dialog units, relative to the window's client area
    unsigned style;
};

struct DialogResource {
    int id;
    const char* title;
    int x, y, cx, cy;  // dialog units; the size is the client area's
    int pointSize;
    const char* fontFace;
    std::span<const ControlResource> controls;  // in creation and tab order
};

// An image stored in the program (a Qt resource path such as ":/tervano/banner.png").
struct ImageResource {
    int id;
    const char* path;
};

struct ResourceModule {
    std::span<const DialogResource* const> dialogs;
    std::span<const ImageResource> bitmaps;
    std::span<const ImageResource> icons;
};

// The module whose resources the library's lookups use; it must outlive every window. Null clears it.
void SetResourceModule(const ResourceModule* module);
// The dialog, bitmap or icon of that number, or null when the module has none.
const DialogResource* FindDialogResource(int id);
const ImageResource* FindBitmapResource(int id);
const ImageResource* FindIconResource(int id);

// The font named by a size and a face. When the face is not installed a stand-in of similar build
// takes its place (see the .cpp for the order), so a dialog laid out for it still looks right.
QFont DialogFont(int pointSize, const char* face);
// The same from the library's font text "size.face", as "8.MS Sans Serif". A text without a size
// gives 8 points.
QFont FontFromText(const char* text);

// The dialog base units of a font in pixels: the average width of the 52 Latin letters, rounded as
// ((total / 26) + 1) / 2, and the character height (ascent + descent).
struct BaseUnits {
    int x;
    int y;
};
BaseUnits DialogBaseUnits(const QFont& font);

// Dialog units to pixels: a horizontal unit is a quarter of the base width, a vertical unit an
// eighth of the base height, each product rounded to the nearest pixel.
int HorizontalPixels(int dialogUnits, BaseUnits units);
int VerticalPixels(int dialogUnits, BaseUnits units);
QRect DialogRectToPixels(int x, int y, int cx, int cy, BaseUnits units);

}  // namespace optima
