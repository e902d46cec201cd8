// The Qt widgets behind windows and controls.
#include "Widgets.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <qdrawutil.h>

#include <algorithm>
#include <climits>

#include "optima/Window.h"

namespace optima {

WindowWidget::WindowWidget(WWindow* owner, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), owner_(owner) {}

void WindowWidget::closeEvent(QCloseEvent* event) {
    // The owner decides: a form's handler or default destroys the window, a dialog ends its run.
    event->ignore();
    owner_->HandleClose();
}

void WindowWidget::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // A push button with the focus is pressed itself; otherwise the default button.
            if (auto* focused = qobject_cast<QAbstractButton*>(focusWidget());
                focused != nullptr && focused->property("optimaPushButton").toBool()) {
                focused->click();
            } else {
                owner_->PressButton(0);
            }
            return;
        case Qt::Key_Escape:
            owner_->PressButton(1);
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

CheckBoxWidget::CheckBoxWidget(bool wrapTop, QWidget* parent) : QAbstractButton(parent), wrapTop_(wrapTop) {
    setCheckable(true);
}

void CheckBoxWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
    if (isDown()) option.state |= QStyle::State_Sunken;
    const int boxWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, this);
    const int boxHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, &option, this);
    const int lineHeight = fontMetrics().height();
    const int boxTop = wrapTop_ ? std::max(0, (lineHeight - boxHeight) / 2) : (height() - boxHeight) / 2;
    option.rect = QRect(0, boxTop, boxWidth, boxHeight);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, this);

    const int gap = style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, this);
    const QRect textArea(boxWidth + gap, 0, width() - boxWidth - gap, height());
    const int flags = Qt::AlignLeft | (wrapTop_ ? Qt::AlignTop | Qt::TextWordWrap : Qt::AlignVCenter);
    style()->drawItemText(&painter, textArea, flags, palette(), isEnabled(), text(), QPalette::WindowText);
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = fontMetrics().boundingRect(textArea, flags, text()).adjusted(-1, 0, 1, 0).intersected(rect());
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

bool CheckBoxWidget::hitButton(const QPoint& pos) const { return rect().contains(pos); }

GroupBoxWidget::GroupBoxWidget(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void GroupBoxWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // An etched line, drawn here: the styles' own group box frame keeps room for a title above it.
    qDrawShadeRect(&painter, rect().adjusted(0, FrameTop(), 0, 0), palette(), true, 1, 0);
    if (title().isEmpty()) return;
    // The title on the line, on the window's background, a few pixels in from the left edge.
    const int indent = fontMetrics().averageCharWidth();
    const int pad = fontMetrics().averageCharWidth() / 2;
    const int textWidth = fontMetrics().horizontalAdvance(title());
    const QRect area(indent, 0, std::min(textWidth + 2 * pad, width() - 2 * indent), fontMetrics().height());
    painter.fillRect(area, palette().brush(backgroundRole()));
    style()->drawItemText(&painter, area.adjusted(pad, 0, -pad, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          palette(), isEnabled(), title(), QPalette::WindowText);
}

TextBoxEdits::TextBoxEdits(QLineEdit* edit) : QObject(edit), edit_(edit), shown_(edit->text()) {
    // textEdited (user edits only) comes before textChanged, so shown_ still holds the text before.
    connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { Edited(text); });
    // The widget's own text, not the signal's: after a refused edit the signal still names the edit.
    connect(edit, &QLineEdit::textChanged, this, [this] { shown_ = edit_->text(); });
}

void TextBoxEdits::Edited(const QString& text) {
    const QString allowed = FilterEdit(shown_, text, limit_);
    if (allowed == text) return;
    const int cursor = edit_->cursorPosition() - static_cast<int>(text.size() - allowed.size());
    edit_->setText(allowed);
    edit_->setCursorPosition(std::max(0, cursor));
}

QString FilterEdit(const QString& before, const QString& after, int limit) {
    // The edit replaced before[prefix, before.size() - suffix) by after[prefix, after.size() - suffix).
    qsizetype prefix = 0;
    while (prefix < before.size() && prefix < after.size() && before[prefix] == after[prefix]) ++prefix;
    qsizetype suffix = 0;
    while (suffix < before.size() - prefix && suffix < after.size() - prefix &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix])
        ++suffix;
    QString inserted = after.mid(prefix, after.size() - prefix - suffix);
    const qsizetype lineBreak = inserted.indexOf(QRegularExpression(QStringLiteral("[\\r\\n]")));
    if (lineBreak >= 0) inserted.truncate(lineBreak);
    if (limit > 0) {
        const qsizetype kept = prefix + suffix;
        if (kept + inserted.size() > limit) inserted.truncate(std::max<qsizetype>(0, limit - kept));
    }
    return before.left(prefix) + inserted + before.right(suffix);
}

bool ParsePlainInteger(const QString& text, int& value) {
    const QString trimmed = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == u'+' || trimmed[i] == u'-')) negative = trimmed[i++] == u'-';
    if (i == trimmed.size()) return false;
    long long number = 0;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c < u'0' || c > u'9') return false;
        number = std::min<long long>(number * 10 + (c.unicode() - u'0'), 1LL << 40);
    }
    number = negative ? -number : number;
    value = static_cast<int>(std::clamp<long long>(number, INT_MIN, INT_MAX));
    return true;
}

UpDownWidget::UpDownWidget(bool wrap, bool arrowKeys, bool alignRight, QWidget* parent)
    : QWidget(parent), wrap_(wrap), arrowKeys_(arrowKeys), alignRight_(alignRight) {
    setFocusPolicy(Qt::NoFocus);
}

void UpDownWidget::SetRange(int minimum, int maximum) {
    minimum_ = std::min(minimum, maximum);
    maximum_ = std::max(minimum, maximum);
    pos_ = std::clamp(pos_, minimum_, maximum_);
}

void UpDownWidget::SetBuddy(QLineEdit* buddy) {
    if (buddy_) buddy_->removeEventFilter(this);
    buddy_ = buddy;
    if (buddy == nullptr) return;
    if (arrowKeys_) buddy->installEventFilter(this);
    if (alignRight_) {
        const QRect b = buddy->geometry();
        setGeometry(b.right() + 1, b.top(), width(), b.height());
    }
}

void UpDownWidget::SetPos(int position) {
    pos_ = std::clamp(position, minimum_, maximum_);
    WriteBuddy();
}

void UpDownWidget::Step(int direction) {
    int current = pos_;
    if (QLineEdit* buddy = Buddy()) {
        int typed = 0;
        if (ParsePlainInteger(buddy->text(), typed)) current = std::clamp(typed, minimum_, maximum_);
    }
    const long long next = static_cast<long long>(current) + static_cast<long long>(direction) * step_;
    if (next > maximum_) {
        pos_ = wrap_ ? minimum_ : maximum_;
    } else if (next < minimum_) {
        pos_ = wrap_ ? maximum_ : minimum_;
    } else {
        pos_ = static_cast<int>(next);
    }
    WriteBuddy();
}

void UpDownWidget::WriteBuddy() {
    if (QLineEdit* buddy = Buddy()) buddy->setText(QString::number(pos_));
}

void UpDownWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int half = height() / 2;
    const QRect arrows[2] = {QRect(0, 0, width(), half), QRect(0, half, width(), height() - half)};
    for (int i = 0; i < 2; ++i) {
        QStyleOption option;
        option.initFrom(this);
        option.rect = arrows[i];
        const bool down = pressed_ == (i == 0 ? 1 : -1);
        option.state |= down ? QStyle::State_Sunken : QStyle::State_Raised;
        style()->drawPrimitive(QStyle::PE_PanelButtonBevel, &option, &painter, this);
        option.rect = arrows[i].adjusted(1, 1, -1, -1);
        style()->drawPrimitive(i == 0 ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &option, &painter,
                               this);
    }
}

void UpDownWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled()) return;
    pressed_ = event->position().y() < height() / 2 ? 1 : -1;
    Step(pressed_);
    update();
}

void UpDownWidget::mouseReleaseEvent(QMouseEvent*) {
    pressed_ = 0;
    update();
}

bool UpDownWidget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_.data() && event->type() == QEvent::KeyPress && isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            Step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace optima
