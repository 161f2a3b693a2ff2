/*
 * Drives the right-click menu of each alert window through real Qt widgets: menu layout, copying
 * symbols and rows to the clipboard, CSV export, zoom by menu, keys and Ctrl+wheel, the symbol
 * board's capacity under zoom, and the per-window sound switch. The fixture builds eight windows
 * on a private connection with its timer off. It gives every window's menu one shared TAlertSound
 * whose recording back end fills Played. Deliver feeds alert text straight into the connection's
 * response handler. Tests that read the pointer or send keys first show and activate their window,
 * then place the cursor by mapping grid cells to screen coordinates.
 */
#include "AlertWindowMenu.h"
#include "AlertRouter.h"
#include "AlertSound.h"
#include "AlertWindowUnit.h"
#include "ErrorDisplay.h"
#include "EventLoop.h"
#include "FakeClock.h"
#include "MainConnectionUnit.h"

#include <QAction>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

std::string Alert(const std::string &payload)
{
    // The payload is the second line; the line before it is a header, and the trailing CR LF ends
    // the payload.
    return "CORVANE-main\r\n" + payload + "\r\n";
}

class TRecordingBackEnd : public TSoundBackEnd
{
public:
    explicit TRecordingBackEnd(std::vector<TAlertSoundKind> &played) : FPlayed(played) {}
    void Play(TAlertSoundKind kind) override { FPlayed.push_back(kind); }

private:
    std::vector<TAlertSoundKind> &FPlayed;
};

// The eight windows on a private connection, each window's sound going to a
// recorder.
class WindowMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Connection = std::make_unique<TMainConnection>();
        // With the connection's timer off, the tests alone decide when alert text arrives.
        Connection->SetTimerEnabledForTesting(false);
        Alerts = TAlertRouter::Subscribe(*Connection);
        for (int id = 1; id <= 8; ++id)
            Forms.push_back(new TAlertForm(Alerts));
        for (int id = 1; id <= 8; ++id) {
            Forms[id - 1]->SetUpWindow(id);
            // All eight menus share one TAlertSound and its recorder, so Played holds every
            // window's sounds in order.
            Forms[id - 1]->WindowMenu->Sound = &Sound;
        }
    }
    void TearDown() override
    {
        // Alert windows are never freed in the program; here they are hidden
        // and left for the end of the process.
        for (TAlertForm *form : Forms)
            form->hide();
        Connection.reset();
    }

    void Deliver(const std::string &payload) { Connection->AlertsResponse(true, Alert(payload), {}); }
    TAlertForm &Window(int id) { return *Forms[id - 1]; }
    TAlertWindowMenu &Menu(int id) { return *Window(id).WindowMenu; }

    // Key clicks and Ctrl+C act on the active window, so this waits until the window is reported
    // active before going on.
    void ShowActive(TAlertForm &form)
    {
        form.SetBounds(100, 100, 401, 480);
        form.Show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }

    // The centre of a grid cell on the screen.
    static QPoint CellCentre(TDrawGrid &grid, int column, int row)
    {
        // CellRect is in viewport coordinates, while QCursor::setPos needs screen coordinates.
        return grid.viewport()->mapToGlobal(grid.CellRect(column, row).center());
    }

    static QString Clipboard() { return QGuiApplication::clipboard()->text(); }

    TFakeClock Clock{46000.5};
    std::vector<TAlertSoundKind> Played;
    TAlertSound Sound{std::make_unique<TRecordingBackEnd>(Played)};
    std::unique_ptr<TMainConnection> Connection;
    std::shared_ptr<TAlertRouter> Alerts;
    std::vector<TAlertForm *> Forms;
};

QStringList MenuTexts(QMenu *menu)
{
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

TEST_F(WindowMenuTest, EveryWindowHasTheMenuAndOnlyTheListWindowsHaveClearWindowFirst)
{
    const QStringList common{QStringLiteral("Sound on New Alert"),
                             QStringLiteral("Desktop Notification"),
                             QStringLiteral("-"),
                             QStringLiteral("Zoom In"),
                             QStringLiteral("Zoom Out"),
                             QStringLiteral("Actual Size"),
                             QStringLiteral("-"),
                             QStringLiteral("Copy Symbol"),
                             QStringLiteral("Copy All Rows"),
                             QStringLiteral("Export to CSV...")};
    for (int id = 1; id <= 8; ++id) {
        SCOPED_TRACE(id);
        ASSERT_NE(Window(id).PopupMenu(), nullptr);
        EXPECT_EQ(Window(id).PopupMenu(), Menu(id).Menu());
        // Only the Bollinger windows lack Clear Window and the separator after it. Every menu
        // starts with sound and notification off and zoom at 100.
        const bool hasClear = Window(id).WindowKind() != wkBollinger;
        const QStringList expected =
            hasClear ? QStringList{QStringLiteral("Clear Window"), QStringLiteral("-")} + common : common;
        EXPECT_EQ(MenuTexts(Window(id).PopupMenu()), expected);
        EXPECT_FALSE(Menu(id).SoundOn());
        EXPECT_FALSE(Menu(id).NotifyOn());
        EXPECT_EQ(Menu(id).Zoom().Zoom(), 100);
    }
    // Clear Window still clears.
    Deliver("w_id=1&symbol=ABC");
    // Triggering the menu item, rather than calling ClearWindow, checks that the item is still
    // wired to it.
    Window(1).ClearWindowMenuItem->trigger();
    EXPECT_TRUE(Window(1).QuickStrikeEntries().empty());
}

TEST_F(WindowMenuTest, CtrlCCopiesTheSymbolUnderThePointerElseTheNewest)
{
    Deliver("w_id=1&symbol=OLD");
    Deliver("w_id=1&symbol=NEW");
    Deliver("w_id=7&symbol=B1");
    Deliver("w_id=7&symbol=B2");
    // Advancing between the two Bollinger adds makes NEAR the strictly later update, which the
    // pointer-away case for window 3 depends on.
    Clock.AdvanceSeconds(1);
    Deliver("w_id=3&symbol=FAR&action=add&dist_from_bb=5");
    Clock.AdvanceSeconds(1);
    Deliver("w_id=3&symbol=NEAR&action=add&dist_from_bb=1");

    struct TCase
    {
        int Window;
        std::function<QPoint(TAlertForm &)> Pointer;
        QString Expected;
    };
    // A screen point meant to lie off every grid, so that the fallback to the newest symbol
    // applies.
    const QPoint away(1500, 5);
    // Window 1 lists newest first, so row 1 is NEW and row 2 is OLD; any column of a row gives its
    // symbol, and the header row falls back to the newest. Window 3 sorts by distance, FAR (5)
    // above NEAR (1), yet with no row under the pointer it copies NEAR, the last updated, rather
    // than the top row.
    const std::vector<TCase> cases{
        {1, [&](TAlertForm &) { return away; }, QStringLiteral("NEW")},
        {1, [](TAlertForm &f) { return CellCentre(*f.Grid(), 0, 2); }, QStringLiteral("OLD")},
        {1, [](TAlertForm &f) { return CellCentre(*f.Grid(), 5, 1); }, QStringLiteral("NEW")},
        {1, [](TAlertForm &f) { return CellCentre(*f.Grid(), 0, 0); }, QStringLiteral("NEW")}, // header
        // The board fills down a column: the first alert on top.
        {7, [](TAlertForm &f) { return CellCentre(*f.Grid(), 0, 1); }, QStringLiteral("B1")},
        {7, [](TAlertForm &f) { return CellCentre(*f.Grid(), 1, 1); }, QStringLiteral("B2")}, // blank cell
        {7, [&](TAlertForm &) { return away; }, QStringLiteral("B2")},
        {3, [](TAlertForm &f) { return CellCentre(*f.Grid(), 0, 1); }, QStringLiteral("FAR")},
        {3, [&](TAlertForm &) { return away; }, QStringLiteral("NEAR")}, // the last updated
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Expected.toStdString() + " in window " + std::to_string(c.Window));
        TAlertForm &form = Window(c.Window);
        ShowActive(form);
        QCursor::setPos(c.Pointer(form));
        // Cleared first so a stale clipboard cannot pass for the expected text.
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
        EXPECT_EQ(Clipboard(), c.Expected);
        // Hidden again so that the next case's window becomes the active one.
        form.hide();
    }
}

TEST_F(WindowMenuTest, MenuCopiesTheRowThatWasRightClickedAndAllRowsAsTabSeparatedText)
{
    Deliver("w_id=2&symbol=AAA&last=1.5&time=t1");
    Deliver("w_id=2&symbol=BBB&last=2&time=t2");
    TAlertForm &form = Window(2);
    ShowActive(form);
    QCursor::setPos(CellCentre(*form.Grid(), 0, 2));
    form.PopupMenu()->popup(QCursor::pos());
    // The pointer moves on to the menu item.
    QCursor::setPos(CellCentre(*form.Grid(), 0, 1));
    // AAA is expected although the pointer now rests on BBB's row: the symbol comes from the row
    // under the pointer when the menu opened.
    Menu(2).CopySymbolAction->trigger();
    form.PopupMenu()->hide();
    EXPECT_EQ(Clipboard(), QStringLiteral("AAA"));

    ProcessPostedEvents();
    Menu(2).CopyAllRowsAction->trigger();
    // A header line, then rows newest first. Last prints with two decimals, and Chg, %Chg and
    // Divrg are empty because these alerts carry no prev_close or sma_divergence.
    EXPECT_EQ(Clipboard(), QStringLiteral("Symbol\tLast\tChg\t%Chg\tDivrg\tTime\n"
                                          "BBB\t2.00\t\t\t\tt2\n"
                                          "AAA\t1.50\t\t\t\tt1\n"));
    // Nothing to copy: the clipboard keeps what it had.
    Menu(5).CopySymbolAction->trigger();
    // Window 5 is an empty Bollinger window, so the clipboard still starts with the header copied
    // above.
    EXPECT_TRUE(Clipboard().startsWith(QStringLiteral("Symbol\t")));
}

TEST_F(WindowMenuTest, ExportWritesTheFileOrShowsWhyItCouldNot)
{
    // %2C decodes to a comma, so the exported symbol field must be quoted.
    Deliver("w_id=1&symbol=A%2CB&last=3");
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TAlertWindowMenu &menu = Menu(1);
    QString suggested;
    QString target = dir.filePath(QStringLiteral("down.csv"));
    std::vector<QString> errors;
    // The file dialog and the error box are replaced by lambdas: the first records the suggested
    // name and returns target, and the second collects messages.
    menu.AskFileName = [&](const QString &name) {
        suggested = name;
        return target;
    };
    menu.ShowError = [&errors](const QString &text) { errors.push_back(text); };

    menu.ExportCsvAction->trigger();
    // The suggested name is the window's caption followed by .csv.
    EXPECT_EQ(suggested, QStringLiteral("Quickstrike Down.csv"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Comma-separated, CR LF line ends, A,B in quotes, last as 3.00 and every missing field empty.
    EXPECT_EQ(file.readAll(), QByteArray("Symbol,Last,Chg,%Chg,Divrg,Time\r\n\"A,B\",3.00,,,,\r\n"));
    EXPECT_TRUE(errors.empty());

    // A path inside a folder that does not exist: the export must fail, report once with the path
    // in the message, and leave no file behind.
    target = dir.filePath(QStringLiteral("no/such/folder.csv"));
    menu.ExportCsvAction->trigger();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].contains(target));
    EXPECT_FALSE(QFile::exists(target));

    // A cancelled dialog writes nothing and says nothing.
    target.clear();
    menu.ExportCsvAction->trigger();
    // An empty name from AskFileName counts as cancelling, so the error count stays at one.
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(WindowMenuTest, ZoomScalesRowsAndColumnsAndActualSizeRestoresTheDesign)
{
    TAlertForm &form = Window(1);
    TDrawGrid &grid = *form.Grid();
    // Widths and height are captured at zoom 100, the design size every window starts at.
    const int designHeight = grid.DefaultRowHeight();
    std::vector<int> designWidths;
    for (int column = 0; column < grid.ColCount(); ++column)
        designWidths.push_back(grid.ColWidths(column));

    TWindowZoom &zoom = Menu(1).Zoom();
    zoom.SetZoom(200);
    // Only more than 1.5 times the design height is required, not exactly double.
    EXPECT_GT(grid.DefaultRowHeight(), designHeight * 3 / 2);
    for (int column = 0; column < grid.ColCount(); ++column)
        EXPECT_GT(grid.ColWidths(column), designWidths[column]) << column;
    EXPECT_EQ(grid.font().pixelSize(), 24);

    zoom.SetZoom(50);
    EXPECT_LT(grid.DefaultRowHeight(), designHeight);
    zoom.ActualSize();
    // ActualSize must restore the exact design numbers, not an approximation reached by scaling
    // back.
    EXPECT_EQ(grid.DefaultRowHeight(), designHeight);
    for (int column = 0; column < grid.ColCount(); ++column)
        EXPECT_EQ(grid.ColWidths(column), designWidths[column]) << column;

    // A column the user dragged keeps its own width through zooming.
    grid.SetColWidths(0, designWidths[0] + 40);
    zoom.SetZoom(150);
    zoom.ActualSize();
    EXPECT_EQ(grid.ColWidths(0), designWidths[0] + 40);
}

TEST_F(WindowMenuTest, ZoomStepsStayInRange)
{
    struct TStep
    {
        int From;
        int Direction;
        int To;
    };
    // Steps move along fixed rungs that include 90, 100, 110, 125 and 150, clamped to 50..300. A
    // value between rungs, such as 130, goes to the next rung in the given direction (150 up, 125
    // down), and 290 up stops at 300.
    for (const TStep &s : {TStep{100, +1, 110}, TStep{100, -1, 90}, TStep{300, +1, 300}, TStep{50, -1, 50},
                           TStep{130, +1, 150}, TStep{130, -1, 125}, TStep{290, +1, 300}})
        EXPECT_EQ(TWindowZoom::NextStep(s.From, s.Direction), s.To) << s.From << " " << s.Direction;
    // Anything outside 50..300 resets to 100, while 130, which is in range though not a rung, is
    // kept.
    for (int bad : {0, 49, 301, -100, 100000})
        EXPECT_EQ(TWindowZoom::ValidZoom(bad), 100) << bad;
    EXPECT_EQ(TWindowZoom::ValidZoom(130), 130);
}

TEST_F(WindowMenuTest, KeysAndCtrlWheelZoomTheActiveWindow)
{
    TAlertForm &form = Window(2);
    ShowActive(form);
    struct TKey
    {
        Qt::Key Key;
        Qt::KeyboardModifiers Modifiers;
        int Zoom;
    };
    // Ctrl with plus or equals both step up, and Ctrl+0 returns to 100. Each row starts where the
    // previous one left zoom: 100 to 110 to 125, back to 110, then 100.
    for (const TKey &k :
         {TKey{Qt::Key_Plus, Qt::ControlModifier, 110}, TKey{Qt::Key_Equal, Qt::ControlModifier, 125},
          TKey{Qt::Key_Minus, Qt::ControlModifier, 110}, TKey{Qt::Key_0, Qt::ControlModifier, 100}}) {
        QTest::keyClick(&form, k.Key, k.Modifiers);
        EXPECT_EQ(Menu(2).Zoom().Zoom(), k.Zoom) << k.Key;
    }

    QWidget *viewport = form.Grid()->viewport();
    const auto wheel = [viewport](int delta, Qt::KeyboardModifiers modifiers) {
        // The angle delta is (0, delta), where 120 is one standard wheel notch.
        QWheelEvent event(QPointF(10, 10), viewport->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    };
    wheel(120, Qt::ControlModifier);
    EXPECT_EQ(Menu(2).Zoom().Zoom(), 110);
    // Half a notch alone does nothing; the next half completes the notch and steps from 110 to
    // 125, so deltas add up across events.
    wheel(60, Qt::ControlModifier);
    EXPECT_EQ(Menu(2).Zoom().Zoom(), 110) << "half a notch";
    wheel(60, Qt::ControlModifier);
    EXPECT_EQ(Menu(2).Zoom().Zoom(), 125);
    // Without Ctrl the wheel is left to scroll, and zoom stays where it was.
    wheel(-120, Qt::NoModifier);
    EXPECT_EQ(Menu(2).Zoom().Zoom(), 125) << "a plain wheel scrolls";
}

TEST_F(WindowMenuTest, ZoomChangesTheBoardsCapacity)
{
    TAlertForm &form = Window(8);
    // A fixed size, so capacity changes below come from zoom alone.
    form.resize(401, 480);
    ShowActive(form);
    auto *board = form.SymbolOnlyGrid();
    // Shown under a pointer an earlier test left there, the board pauses.
    board->SetPaused(false);
    Deliver("w_id=8&symbol=FIRST");
    // Capacity is known only once the shown board has been laid out, so the test waits for it
    // instead of reading it at once.
    ASSERT_TRUE(WaitFor([&] { return board->Capacity() > 0; }));
    const int designCapacity = board->Capacity();
    Menu(8).Zoom().SetZoom(200);
    // Doubling the font shrinks both the columns and the rows, so fewer than a third of the cells
    // remain.
    EXPECT_LT(board->Capacity(), designCapacity / 3);
    // Half the font: more columns and rows, though not twice as many each,
    // as a cell's margins do not shrink (how many more depends on the
    // font's metrics at a few pixels).
    Menu(8).Zoom().SetZoom(50);
    EXPECT_GT(board->Capacity(), designCapacity * 2);
    Menu(8).Zoom().ActualSize();
    EXPECT_EQ(board->Capacity(), designCapacity);
    // The newest symbol is still the one shown first.
    bool valid = false;
    int index = -1;
    // CellToEntry reports through its out-parameters; the first cell (column 0, row 1) must map to
    // entry 0.
    board->CellToEntry(0, 1, valid, index);
    EXPECT_TRUE(valid);
    EXPECT_EQ(index, 0);
}

TEST_F(WindowMenuTest, NewAlertsSoundOnlyWhereSwitchedOnWithTheWindowsOwnSound)
{
    for (int id = 1; id <= 8; ++id)
        Menu(id).SetSoundOn(id != 2);
    Deliver("w_id=1&symbol=A");
    Deliver("w_id=2&symbol=A");
    Deliver("w_id=4&symbol=A&action=add&dist_from_bb=1");
    Deliver("w_id=7&symbol=A");
    // Window 2 stays silent, while windows 1, 4 and 7 each play their own kind at the same
    // instant, because each window has its own gap.
    EXPECT_EQ(Played, (std::vector<TAlertSoundKind>{skDown, skBollinger, skBreak}));

    // A Bollinger symbol already listed is no news, neither are new values
    // for it nor its removal; one that joins again is.
    Played.clear();
    // One second on, past the 250 ms gap, so any silence below comes from the alerts being no news
    // rather than from rate limiting.
    Clock.AdvanceSeconds(1);
    Deliver("w_id=4&symbol=A&action=add&dist_from_bb=1");
    Deliver("w_id=4&symbol=A&action=add&dist_from_bb=2");
    Deliver("w_id=4&symbol=A&action=delete");
    EXPECT_TRUE(Played.empty());
    // After the delete, A is new again and plays.
    Deliver("w_id=4&symbol=A&action=add&dist_from_bb=2");
    EXPECT_EQ(Played, std::vector<TAlertSoundKind>{skBollinger});
}
