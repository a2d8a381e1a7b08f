#pragma once

#include <QGroupBox>
#include <QList>

class CapabilityPanelWidget;
class ImageTilerState;
class IOptionsSession;

/// The host's option sessions in the tiling dialog, in a group named for what the export
/// writes ("Output: 3MF files"). An output session always runs here, so its own check box is
/// not shown: the group is where the files go.
class OutputGroup final : public QGroupBox
{
    Q_OBJECT
public:
    /// `panel` is the host's session panel; the group holds it.
    OutputGroup(ImageTilerState *state, CapabilityPanelWidget *panel, QWidget *parent = nullptr);

    /// Hands `sessions` to the panel.
    void setSessions(const QList<IOptionsSession *> &sessions);
    /// "Output: STL files", "Output: 3MF files" or "Output: STL and 3MF files".
    static QString titleFor(bool stl, bool threeMf);

private:
    void showTitle();

    ImageTilerState *state = nullptr;
    CapabilityPanelWidget *panel = nullptr;
};
