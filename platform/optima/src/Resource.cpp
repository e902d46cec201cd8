// The resource module, the dialog font with its stand-ins, and the conversion of dialog units.
#include "optima/Resource.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QRect>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <cstring>

namespace optima {

namespace {

const ResourceModule* g_module = nullptr;

template <typename T>
const T* FindById(std::span<const T> items, int id) {
    for (const T& item : items)
        if (item.id == id) return &item;
    return nullptr;
}

// Round-to-nearest a * b / c, as the platform's MulDiv does for the positive values used here.
int MulDiv(int a, int b, int c) {
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

bool HasFamily(const QString& family) {
    const QStringList families = QFontDatabase::families();
    return families.contains(family, Qt::CaseInsensitive);
}

}  // namespace

void SetResourceModule(const ResourceModule* module) { g_module = module; }

const DialogResource* FindDialogResource(int id) {
    if (g_module == nullptr) return nullptr;
    for (const DialogResource* dialog : g_module->dialogs)
        if (dialog != nullptr && dialog->id == id) return dialog;
    return nullptr;
}

const ImageResource* FindBitmapResource(int id) { return g_module ? FindById(g_module->bitmaps, id) : nullptr; }
const ImageResource* FindIconResource(int id) { return g_module ? FindById(g_module->icons, id) : nullptr; }

QFont DialogFont(int pointSize, const char* face) {
    // The old bitmap face is missing on Linux desktops. Its metric-compatible successors come first,
    // then the common sans faces of a Debian desktop, then whatever the desktop uses itself.
    static const char* const kStandIns[] = {"Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial",
                                            "Helvetica", "DejaVu Sans", "Noto Sans", "Lato"};
    QString family = QString::fromLatin1(face != nullptr ? face : "");
    if (family.isEmpty() || !HasFamily(family)) {
        family = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
        for (const char* standIn : kStandIns) {
            if (HasFamily(QString::fromLatin1(standIn))) {
                family = QString::fromLatin1(standIn);
                break;
            }
        }
    }
    QFont font(family);
    font.setPointSize(pointSize > 0 ? pointSize : 8);
    return font;
}

QFont FontFromText(const char* font) {
    const char* text = font != nullptr ? font : "";
    const char* dot = std::strchr(text, '.');
    if (dot == nullptr) return DialogFont(8, text);
    return DialogFont(std::atoi(text), dot + 1);
}

BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int total = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(total / 26 + 1) / 2, metrics.ascent() + metrics.descent()};
}

int HorizontalPixels(int dialogUnits, BaseUnits units) { return MulDiv(dialogUnits, units.x, 4); }
int VerticalPixels(int dialogUnits, BaseUnits units) { return MulDiv(dialogUnits, units.y, 8); }

QRect DialogRectToPixels(int x, int y, int cx, int cy, BaseUnits units) {
    return QRect(HorizontalPixels(x, units), VerticalPixels(y, units), HorizontalPixels(cx, units),
                 VerticalPixels(cy, units));
}

}  // namespace optima
