#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

#include "state/ImageTilerState.h"

class QUndoStack;

/// The editing rules of the hand-placed split lines: add, delete with the mirrored partner,
/// nudge, type a position, drag and snap, apply and remove mirrors, undo and redo. The state
/// is the only store of the lines: every edit reads a list, changes a copy and writes it back
/// through the state's setter. Each user edit is one QUndoCommand on the model's QUndoStack;
/// a command holds the two lists and the two mirror flags before and after it.
class SplitEditModel final : public QObject
{
    Q_OBJECT

public:
    enum Axis { Vertical = 0, Horizontal = 1 };

    /// Copies of both line lists.
    struct Snapshot
    {
        QList<int> vertical;
        QList<int> horizontal;
    };

    /// A handle drag in progress; the dragged line is found again by its current position.
    struct Drag
    {
        bool active = false;
        Axis axis = Vertical;
        int currentPx = -1;
        int startPx = -1;
        int lastPx = -1;
    };

    /// Room a released line keeps from its neighbours and from the image borders.
    static constexpr int kSnapGapPx = 4;

    explicit SplitEditModel(ImageTilerState *state, QObject *parent = nullptr);
    ~SplitEditModel() override;

    ImageTilerState *state() const { return m_state; }
    QUndoStack *undoStack() const { return m_undoStack; }
    const Drag &drag() const { return m_drag; }

    int imgW() const;
    int imgH() const;
    /// Image width for Vertical, height for Horizontal; 0 without a state.
    int extent(Axis axis) const;
    QList<int> lines(Axis axis) const;
    bool mirrorOn(Axis axis) const;
    int clampPx(Axis axis, int v) const;
    /// 2 * floor(E / 2) - v: the mirror axis lies at floor(E / 2).
    int mirrorPx(Axis axis, int v) const;
    int clampedMirrorPx(Axis axis, int v) const;

    /// Keeps a released line at least gap pixels away from its neighbours and the borders,
    /// whenever the room allows; others must be sorted ascending.
    static int snapToFreeGap(int v, const QList<int> &others, int gap, int lo, int hi, int dir);

    // --- Edits that are one undo step each ------------------------------------------------
    /// Adds a line (and its mirror partner when mirroring is on); the list ends sorted.
    void addLine(Axis axis, int posPx);
    /// Deletes the line at index together with the line at its mirror position.
    void deleteLine(Axis axis, int index);
    /// Moves the line by deltaPx; with mirroring on its partner moves the other way.
    void nudgeLine(Axis axis, int index, int deltaPx);
    /// Puts the line at a typed position (clamped); with mirroring on its partner follows.
    void setLinePosition(Axis axis, int index, int posPx);
    /// Switches the axis's mirror flag and applies or removes the mirrored partners.
    void setMirror(Axis axis, bool on);
    /// Removes every line of both axes.
    void clearLines();

    /// A drag: begin at a press on a handle, move with the pointer, release snaps the line.
    /// The whole drag is one undo step, its "before" taken at the press.
    void beginDrag(Axis axis, int index);
    void moveDrag(int c);
    void releaseDrag();

    void undo();
    void redo();

    // --- List operations that record nothing (callers decide) -----------------------------
    void deleteSplit(Axis axis, int index);
    void nudge(Axis axis, int index, int deltaPx);
    void applyMirrorNow(Axis axis);
    void removeMirrorsNow(Axis axis);

    /// What one undo step restores: both lists and both mirror flags.
    struct Recorded
    {
        Snapshot lines;
        bool mirrorVertical = false;
        bool mirrorHorizontal = false;
    };

private:
    Snapshot snapshot() const;
    Recorded recorded() const;
    void writeLines(Axis axis, const QList<int> &list);
    /// Runs edit and records it as one step named text.
    void record(const QString &text, const std::function<void()> &edit);
    void push(const QString &text, const Recorded &before);
    /// A drag still open when another edit or undo arrives is closed as it stands.
    void closeOpenDrag();

    QPointer<ImageTilerState> m_state;
    QUndoStack *m_undoStack = nullptr;
    Drag m_drag;
    Recorded m_dragBefore;
};
