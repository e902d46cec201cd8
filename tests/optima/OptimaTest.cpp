// The form library on its own: dialog units to pixels, the typing limit, the up-down, Enter and
// Escape, and modal dialogs with the quit request, over a small resource module of the test's.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontDatabase>
#include <QLineEdit>
#include <QRect>
#include <QTest>
#include <QTimer>

#include "QtTestApp.h"
#include "Widgets.h"
#include "optima/Application.h"
#include "optima/Controls.h"
#include "optima/Resource.h"
#include "optima/Window.h"

namespace {

using namespace optima;

constexpr ControlResource kControls[] = {
    {1, ControlKind::TextBox, "5", 10, 10, 40, 14, kStyleNone},
    {2, ControlKind::UpDown, nullptr, 50, 10, 9, 14, kUpDownArrowKeys | kUpDownAlignRight},
    {3, ControlKind::PushButton, "Yes", 10, 40, 40, 14, kDefaultButton},
    {4, ControlKind::PushButton, "No", 60, 40, 40, 14, kStyleNone},
    {5, ControlKind::PushButton, "Other", 110, 40, 40, 14, kStyleNone},
};
constexpr DialogResource kDialog = {7, "Test", 0, 0, 160, 60, 8, "MS Sans Serif", kControls};
constexpr const DialogResource* kDialogs[] = {&kDialog};
constexpr ResourceModule kModule = {kDialogs, {}, {}};

class OptimaTest : public ::testing::Test {
protected:
    void SetUp() override {
        tervano::test::QtTestApp();
        SetResourceModule(&kModule);
    }
    void TearDown() override {
        SetResourceModule(nullptr);
        tervano::test::FlushDeletedWindows();
    }
    WApplication app_;
};

TEST(DialogUnits, AreQuartersAndEighthsOfTheBaseUnitsRounded) {
    const BaseUnits units{6, 13};  // the dialog font the program was laid out with
    struct Case {
        int x, y, cx, cy;
        QRect pixels;
    } const cases[] = {
        {15, 5, 364, 47, QRect(23, 8, 546, 76)},    // the banner's area: 546 x 76 exactly
        {0, 0, 400, 271, QRect(0, 0, 600, 440)},    // 271 * 13 / 8 = 440.4
        {1, 1, 2, 3, QRect(2, 2, 3, 5)},            // 1.5, 1.625 and 4.875 round to the nearest
        {223, 114, 9, 16, QRect(335, 185, 14, 26)}, // 334.5 and 13.5 round away from zero
    };
    for (const Case& c : cases) EXPECT_EQ(DialogRectToPixels(c.x, c.y, c.cx, c.cy, units), c.pixels) << c.x << "," << c.y;
}

TEST(DialogFont, AMissingFaceGetsAnInstalledStandIn) {
    tervano::test::QtTestApp();
    const QFont font = FontFromText("8.MS Sans Serif");
    EXPECT_EQ(font.pointSize(), 8);
    EXPECT_TRUE(QFontDatabase::families().contains(font.family(), Qt::CaseInsensitive)) << font.family().toStdString();
    const BaseUnits units = DialogBaseUnits(font);
    EXPECT_GT(units.x, 3);
    EXPECT_GT(units.y, 8);
}

TEST(TextBoxEdits, KeepOfAnInsertionTheFirstLineAndWhatFits) {
    struct Case {
        const char* before;
        const char* after;
        int limit;
        const char* kept;
    } const cases[] = {
        {"abc", "abcd", 5, "abcd"},                  // within the limit
        {"abcde", "abcdef", 5, "abcde"},             // full: a typed letter is refused
        {"", "0123456789", 5, "01234"},              // a paste is cut to what fits
        {"ab", "aXYZWVb", 5, "aXYZb"},               // inserted in the middle
        {"abcde", "aXYZe", 5, "aXYZe"},              // a selection replaced by a shorter text
        {"abcdefgh", "abcdefg", 5, "abcdefg"},       // past the limit already: deleting passes
        {"abcdefgh", "abcdefghi", 5, "abcdefgh"},    // ... adding does not
        {"abcdefgh", "aXYZ", 5, "aXYZ"},             // replacing most of it by less passes
        {"ab", "aone\r\ntwob", 0, "aoneb"},          // a pasted line break ends the insertion
        {"", "\nlater", 0, ""},
        {"", "0123456789", 0, "0123456789"},         // no limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilterEdit(c.before, c.after, c.limit).toStdString(), c.kept) << c.before << " -> " << c.after;
}

TEST_F(OptimaTest, TheUpDownWithoutWrapStopsAtTheEnds) {
    WForm form;
    ASSERT_TRUE(form.CreateWindow(7, nullptr));
    WTextBox text;
    WUpDown updown;
    ASSERT_TRUE(text.Create(&form, 1));
    ASSERT_TRUE(updown.Create(&form, 2));
    EXPECT_FALSE(updown.Create(&form, 3));  // a push button is no up-down
    updown.SetRange(0, 10);
    updown.SetBuddy(&text);
    updown.SetAcceleration(0, 4);
    auto* edit = static_cast<QLineEdit*>(text.Widget());
    QTest::keyClick(edit, Qt::Key_Up);  // from the buddy's 5
    EXPECT_EQ(edit->text(), "9");
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(edit->text(), "10");
    edit->setText("-3");  // below the range: counts as its start
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), "0");
    updown.SetPos(99);
    EXPECT_EQ(updown.GetPos(), 10);
    EXPECT_EQ(edit->text(), "10");
    // A step that waits for a held arrow does not apply to single clicks.
    updown.SetAcceleration(2, 4);
    QTest::keyClick(edit, Qt::Key_Down);
    EXPECT_EQ(edit->text(), "9");
}

TEST_F(OptimaTest, EnterPressesTheFocusedButtonElseTheDefaultAndEscapeTheCancel) {
    WForm form;
    ASSERT_TRUE(form.CreateWindow(7, nullptr));
    form.Show();
    WCommandButton yes, no, other;
    ASSERT_TRUE(yes.Create(&form, 3));
    ASSERT_TRUE(no.Create(&form, 4));
    ASSERT_TRUE(other.Create(&form, 5));
    std::string pressed;
    yes.ClickEvent.Bind([&] { pressed += "yes "; });
    no.ClickEvent.Bind([&] { pressed += "no "; });
    other.ClickEvent.Bind([&] { pressed += "other "; });
    QTest::keyClick(form.Widget(), Qt::Key_Escape);  // no cancel button yet
    EXPECT_EQ(pressed, "");
    form.SetCancelButton(&no);
    QTest::keyClick(form.Widget(), Qt::Key_Escape);
    QTest::keyClick(form.Widget()->findChild<QLineEdit*>(), Qt::Key_Return);
    other.Widget()->setFocus();
    QTest::keyClick(other.Widget(), Qt::Key_Return);
    form.SetDefaultButton(&no);
    yes.Widget()->setEnabled(false);
    other.Widget()->clearFocus();
    QTest::keyClick(form.Widget(), Qt::Key_Enter);
    EXPECT_EQ(pressed, "no yes other no ");
    EXPECT_FALSE(form.CreateWindow(7, nullptr));  // one window per object
}

TEST_F(OptimaTest, UnknownResourcesMakeNoWindow) {
    WForm form;
    EXPECT_FALSE(form.CreateWindow(8, nullptr));
    EXPECT_EQ(form.Widget(), nullptr);
    WDialog dialog;
    EXPECT_EQ(dialog.CreateWindow(8, &form), -1);
}

TEST_F(OptimaTest, ADialogsCloseBoxEndsOnlyTheDialog) {
    WForm form;
    ASSERT_TRUE(form.CreateWindow(7, nullptr));
    form.Show();
    WDialog dialog;
    bool parentBlocked = false;
    dialog.CreateEvent.Bind([&] {
        dialog.Show();
        QTimer::singleShot(0, [&] {
            parentBlocked = QApplication::activeModalWidget() == dialog.Widget();
            dialog.Widget()->close();
        });
    });
    int destroyed = 0;
    dialog.DestroyEvent.Bind([&] { ++destroyed; });
    EXPECT_EQ(dialog.CreateWindow(7, &form), 2);
    EXPECT_TRUE(parentBlocked);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(dialog.Widget(), nullptr);
    EXPECT_FALSE(app_.QuitRequested());
    EXPECT_NE(form.Widget(), nullptr);
}

TEST_F(OptimaTest, ADialogEndedWhileItIsCreatedReturnsAtOnce) {
    WForm form;
    ASSERT_TRUE(form.CreateWindow(7, nullptr));
    WDialog dialog;
    dialog.CreateEvent.Bind([&] { dialog.EndDialog(5); });
    EXPECT_EQ(dialog.CreateWindow(7, &form), 5);
    EXPECT_EQ(dialog.Widget(), nullptr);
}

TEST_F(OptimaTest, TheQuitRequestEndsTheDialogAndTheMainLoopAfterTheHandler) {
    WForm form;
    ASSERT_TRUE(form.CreateWindow(7, nullptr));
    form.Show();
    std::string story;
    QTimer::singleShot(0, [&] {
        WDialog dialog;
        dialog.CreateEvent.Bind([&] {
            dialog.Show();
            QTimer::singleShot(0, [&] {
                PostQuitRequest();
                story += "asked ";  // the handler runs on to its end
            });
        });
        story += "dialog ";
        dialog.CreateWindow(7, &form);
        story += "ended ";
    });
    app_.RunMessageLoop();
    EXPECT_EQ(story, "dialog asked ended ");
    EXPECT_TRUE(app_.QuitRequested());
    // Later loops end at once, a modal one included.
    app_.RunMessageLoop();
    WDialog late;
    EXPECT_EQ(late.CreateWindow(7, &form), 0);
}

TEST_F(OptimaTest, ExecuteSkipsRunAfterAFailedStart) {
    struct App : WApplication {
        bool start = false;
        std::string story;
        bool StartEvent() override {
            story += "start ";
            if (!start) SetExitStatus(-1);
            return start;
        }
        void RunEvent() override { story += "run "; }
        void EndEvent() override { story += "end"; }
    };
    App failing;
    EXPECT_EQ(failing.Execute(), -1);
    EXPECT_EQ(failing.story, "start end");
    App starting;
    starting.start = true;
    EXPECT_EQ(starting.Execute(), 0);
    EXPECT_EQ(starting.story, "start run end");
    EXPECT_EQ(WApplication::Current(), &starting);
}

}  // namespace
