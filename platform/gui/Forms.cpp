/*
 * Implements the form library's top-level window on a QWidget, and keeps saved window rectangles
 * reachable on the attached screens. ShowTitle joins the caption and the note into the title, and
 * the position setters and the first show mark a window as placed. Move and resize events record
 * the frame offset while the window is normal, and SetWindowState saves the normal rectangle
 * before leaving that state, so NormalBounds can report it while the window is maximised or
 * minimised.
 */
#include "Forms.h"

#include "ErrorDisplay.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include <algorithm>

TForm::TForm(QWidget *parent) : QWidget(parent, Qt::Window) {}

TForm::~TForm() = default;

std::string TForm::Caption() const
{
    return FCaption;
}

void TForm::SetCaption(const std::string &caption)
{
    FCaption = caption;
    ShowTitle();
}

void TForm::SetCaptionNote(const std::string &note)
{
    if (note == FCaptionNote)
        return;
    FCaptionNote = note;
    ShowTitle();
}

void TForm::ShowTitle()
{
    // Caption "Alerts" with note "paused" gives the title "Alerts (paused)".
    std::string title = FCaption;
    if (!FCaptionNote.empty())
        title += " (" + FCaptionNote + ")";
    setWindowTitle(QString::fromStdString(title));
}

int TForm::Left() const
{
    return pos().x();
}

int TForm::Top() const
{
    return pos().y();
}

void TForm::SetLeft(int left)
{
    FHasOwnPosition = true;
    move(left, pos().y());
}

void TForm::SetTop(int top)
{
    FHasOwnPosition = true;
    move(pos().x(), top);
}

void TForm::SetBounds(int left, int top, int w, int h)
{
    FHasOwnPosition = true;
    move(left, top);
    resize(w, h);
}

QRect TForm::NormalBounds() const
{
    if (windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
        // A rectangle saved by SetWindowState, taken while the window was still normal, comes
        // first.
        if (FStateNormal.isValid())
            return FStateNormal;
        // Qt keeps the client rectangle; the outer position takes off the
        // frame as it was in the normal state (a maximised frame differs).
        const QRect normal = normalGeometry();
        // A normal client top left of (108, 131) with a frame offset of (8, 31) gives an outer
        // position of (100, 100); with no recorded offset the current one is used.
        if (normal.isValid())
            return QRect(normal.topLeft() - FFrameOffset.value_or(geometry().topLeft() - pos()),
                         normal.size());
    }
    return QRect(pos(), size());
}

// Records the offset while the window is visible and normal, once it is framed or when no offset
// is recorded yet; NormalBounds applies it.
void TForm::NoteFrame()
{
    // Only once the window manager framed it: before, the position Qt
    // reports is the one asked for, frame and client alike.
    if (isVisible() &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) &&
        (frameGeometry() != geometry() || !FFrameOffset))
        FFrameOffset = geometry().topLeft() - pos();
}

void TForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Back to normal, by the program or the user: the window system's own
    // record of the normal rectangle is valid again.
    if (event->type() == QEvent::WindowStateChange &&
        !(windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)))
        FStateNormal = QRect();
}

void TForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    NoteFrame();
}

void TForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    NoteFrame();
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    FHasOwnPosition = true;
}

TWindowState TForm::WindowState() const
{
    const Qt::WindowStates state = windowState();
    // Minimised wins over maximised; full screen alone reports wsNormal.
    if (state & Qt::WindowMinimized)
        return wsMinimized;
    if (state & Qt::WindowMaximized)
        return wsMaximized;
    return wsNormal;
}

void TForm::SetWindowState(TWindowState state)
{
    // The rectangle is saved only when leaving the normal state, not from full screen, and before
    // setWindowState is called.
    if (state != wsNormal && WindowState() == wsNormal && !(windowState() & Qt::WindowFullScreen))
        FStateNormal = QRect(pos(), size());
    // Other flags, such as full screen, are kept.
    Qt::WindowStates s = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized);
    if (state == wsMinimized)
        s |= Qt::WindowMinimized;
    else if (state == wsMaximized)
        s |= Qt::WindowMaximized;
    setWindowState(s);
}

void TForm::Show()
{
    show();
    raise();
    activateWindow();
}

void TForm::BringToFront()
{
    if (WindowState() == wsMinimized)
        SetWindowState(wsNormal);
    Show();
}

void TForm::SetPopupMenu(QMenu *menu)
{
    FPopupMenu = menu;
}

void TForm::closeEvent(QCloseEvent *event)
{
    // Without a handler the window hides; the handler may change the action.
    TCloseAction action = caHide;
    if (OnClose)
        CallGuiHandler([&] { OnClose(action); });
    if (action == caNone) {
        event->ignore();
        return;
    }
    // Any action but caNone accepts the close, and caMinimize also minimises the window.
    event->accept();
    if (action == caMinimize)
        SetWindowState(wsMinimized);
}

void TForm::contextMenuEvent(QContextMenuEvent *event)
{
    if (!FPopupMenu) {
        QWidget::contextMenuEvent(event);
        return;
    }
    FPopupMenu->popup(event->globalPos());
}

namespace {

// The strip at the top of a window where its title bar is: the part that
// must be on a screen for the window to be moved with the mouse.
constexpr int TitleStrip = 20;
// At least this many pixels of the title strip must show across, or all of it when the window is
// narrower.
constexpr int MinimumReachable = 40;
// Room left for a frame the window system adds around the client size.
constexpr int FrameAllowanceX = 8;
constexpr int FrameAllowanceY = 32;

long long DistanceSquared(const QRect &area, QPoint point)
{
    // The distance is zero inside the area and squared in 64 bits: point (-10, 5) to an area from
    // (0, 0) gives 100.
    const long long dx = point.x() < area.left()    ? area.left() - point.x()
                         : point.x() > area.right() ? point.x() - area.right()
                                                    : 0;
    const long long dy = point.y() < area.top()      ? area.top() - point.y()
                         : point.y() > area.bottom() ? point.y() - area.bottom()
                                                     : 0;
    return dx * dx + dy * dy;
}

} // namespace

QRect FitOnScreens(const QRect &bounds, const QList<QRect> &areas)
{
    if (areas.isEmpty())
        return bounds;
    const QRect strip(bounds.left(), bounds.top(), std::max(bounds.width(), 1), TitleStrip);
    for (const QRect &area : areas) {
        const QRect seen = strip.intersected(area);
        // A single area must hold the strip's full height. A 300-wide window at x -280 on a screen
        // starting at 0 shows 20 pixels across, so it is moved.
        if (seen.height() == TitleStrip && seen.width() >= std::min(strip.width(), MinimumReachable))
            return bounds;
    }
    const QPoint centre = bounds.center();
    // Nearest is measured to the window's centre; on a tie the earlier area stays.
    const QRect *nearest = &areas.front();
    for (const QRect &area : areas) {
        if (DistanceSquared(area, centre) < DistanceSquared(*nearest, centre))
            nearest = &area;
    }
    // A 2000-wide window on a 1920-wide area becomes 1912 wide; the size never drops below one.
    const int width = std::max(1, std::min(bounds.width(), nearest->width() - FrameAllowanceX));
    const int height = std::max(1, std::min(bounds.height(), nearest->height() - FrameAllowanceY));
    // std::max keeps the upper bound at or above the lower one, as std::clamp requires. Width 1912
    // on an area from 0 to 1919 gives an upper bound of 0, so left is 0.
    const int left = std::clamp(bounds.left(), nearest->left(),
                                std::max(nearest->left(), nearest->right() + 1 - width - FrameAllowanceX));
    const int top = std::clamp(bounds.top(), nearest->top(),
                               std::max(nearest->top(), nearest->bottom() + 1 - height - FrameAllowanceY));
    return QRect(left, top, width, height);
}

QList<QRect> ScreenAreas()
{
    QList<QRect> areas;
    for (const QScreen *screen : QGuiApplication::screens())
        areas << screen->availableGeometry();
    return areas;
}
