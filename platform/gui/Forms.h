#pragma once

#include <QWidget>

#include <QList>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

class QMenu;

enum TWindowState { wsNormal = 0, wsMinimized = 1, wsMaximized = 2 };
enum TCloseAction { caNone = 0, caHide = 1, caFree = 2, caMinimize = 3 };

// A top-level window of the form library: Tag, caption, position and size,
// visibility, window state, a context menu. Closing it asks FormClose what to
// do; the default hides it (the main form ends the message loop instead).
class TForm : public QWidget
{
    Q_OBJECT
public:
    explicit TForm(QWidget *parent = nullptr);
    ~TForm() override;

    int Tag = 0;

    std::string Caption() const;
    void SetCaption(const std::string &caption);
    // A passing condition shown after the caption in the title bar, as
    // "Caption (note)"; empty shows the plain caption. Caption() stays plain.
    void SetCaptionNote(const std::string &note);
    const std::string &CaptionNote() const { return FCaptionNote; }

    // Outer position (frame included) and client size, in pixels.
    int Left() const;
    int Top() const;
    int Width() const { return width(); }
    int Height() const { return height(); }
    void SetLeft(int left);
    void SetTop(int top);
    void SetWidth(int w) { resize(w, height()); }
    void SetHeight(int h) { resize(width(), h); }
    void SetBounds(int left, int top, int width, int height);

    // The restored (normal) rectangle, also while maximised or minimised:
    // outer position and client size, as Left, Top, Width and Height.
    QRect NormalBounds() const;

    // A window has a place of its own once the program placed it or it was
    // on screen; a window that never had one is saved without a position.
    bool HasOwnPosition() const { return FHasOwnPosition; }

    bool Visible() const { return isVisible(); }
    void SetVisible(bool visible) { setVisible(visible); }

    TWindowState WindowState() const;
    void SetWindowState(TWindowState state);

    // Shows the window and brings it in front of the others.
    void Show();
    // The same, restoring it first when it is minimised.
    void BringToFront();

    // The menu a right click anywhere in the window opens; not owned.
    void SetPopupMenu(QMenu *menu);
    QMenu *PopupMenu() const { return FPopupMenu; }

    // Called when the user closes the window.
    std::function<void(TCloseAction &action)> OnClose;

protected:
    void changeEvent(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void ShowTitle();

    QMenu *FPopupMenu = nullptr;
    void NoteFrame();

    std::string FCaption;
    std::string FCaptionNote;
    bool FHasOwnPosition = false;
    // The normal rectangle when the program itself maximised or minimised the
    // window: the window system may not have framed it yet, so its own record
    // would take the outer position for the client's.
    QRect FStateNormal;
    // Client position minus outer position, as last seen in the normal state.
    std::optional<QPoint> FFrameOffset;
};

// Where a window whose outer rectangle (position and client size) is given
// can be reached: unchanged when its title strip lies on one of the areas;
// otherwise moved onto the nearest area and shrunk to fit it. Areas are the
// screens' available geometries; with none the rectangle is unchanged.
QRect FitOnScreens(const QRect &bounds, const QList<QRect> &areas);
// The available geometries of the screens now attached.
QList<QRect> ScreenAreas();
