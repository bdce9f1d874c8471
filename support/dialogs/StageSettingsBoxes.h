// The four boxes of the stage and capture settings form, built once for every dialog that shows them.
#pragma once

class wxButton;
class wxCheckBox;
class wxChoice;
class wxSizer;
class wxStaticBoxSizer;
class wxStaticText;
class wxTextCtrl;
class wxWindow;

// Borrowed pointers to the controls of the capture, table, positions and motion boxes, in creation
// (and Tab) order. The controls are child windows of the form and die with it.
// GUI thread only, like the windows themselves.
struct StageSettingsControls {
    // capture
    wxStaticText* m_linesPerSecondLabel = nullptr;
    wxTextCtrl* m_linesPerSecondText = nullptr;
    wxStaticText* m_linesPerSecondUnitLabel = nullptr;
    wxStaticText* m_ccdResolutionLabel = nullptr;
    wxTextCtrl* m_ccdResolutionText = nullptr;
    wxStaticText* m_captureFiller = nullptr;
    wxStaticText* m_transportResolutionCaption = nullptr;
    wxStaticText* m_transportResolutionLabel = nullptr;
    wxButton* m_updateButton = nullptr;
    wxCheckBox* m_motorPresentCheck = nullptr;
    wxCheckBox* m_softSyncCheck = nullptr;
    // table
    wxStaticText* m_threadPitchLabel = nullptr;
    wxTextCtrl* m_threadPitchText = nullptr;
    wxStaticText* m_degStepLabel = nullptr;
    wxTextCtrl* m_degStepText = nullptr;
    wxStaticText* m_maxDistLabel = nullptr;
    wxTextCtrl* m_maxDistText = nullptr;
    wxStaticText* m_homeModeLabel = nullptr;
    wxChoice* m_homeModeChoice = nullptr;
    wxStaticText* m_tableFiller1 = nullptr;
    wxStaticText* m_tableFiller2 = nullptr;
    wxButton* m_homeButton = nullptr;
    wxButton* m_stopButton = nullptr;
    // positions
    wxStaticText* m_startPosLabel = nullptr;
    wxTextCtrl* m_startPosText = nullptr;
    wxStaticText* m_stopPosLabel = nullptr;
    wxTextCtrl* m_stopPosText = nullptr;
    wxStaticText* m_placePosLabel = nullptr;
    wxTextCtrl* m_placePosText = nullptr;
    wxStaticText* m_positionsFiller1 = nullptr;
    wxButton* m_goToStartPosButton = nullptr;
    wxStaticText* m_positionsFiller2 = nullptr;
    wxButton* m_goToStopPosButton = nullptr;
    wxStaticText* m_positionsFiller3 = nullptr;
    wxButton* m_goToPlacePosButton = nullptr;
    // motion
    wxStaticText* m_accelLabel = nullptr;
    wxTextCtrl* m_accelText = nullptr;
    wxStaticText* m_deccelLabel = nullptr;
    wxTextCtrl* m_deccelText = nullptr;
    wxStaticText* m_vInitialLabel = nullptr;
    wxTextCtrl* m_vInitialText = nullptr;
    wxStaticText* m_vMotionLabel = nullptr;
    wxTextCtrl* m_vMotionText = nullptr;
    wxStaticText* m_runCurrentLabel = nullptr;
    wxTextCtrl* m_runCurrentText = nullptr;
    wxStaticText* m_holdCurrentLabel = nullptr;
    wxTextCtrl* m_holdCurrentText = nullptr;
    wxStaticText* m_microstepsLabel = nullptr;
    wxChoice* m_microstepsChoice = nullptr;
    wxStaticText* m_comPortLabel = nullptr;
    wxChoice* m_comPortChoice = nullptr;
    wxStaticText* m_motionFiller1 = nullptr;
    wxStaticText* m_motionFiller2 = nullptr;
};

// Creates the four boxes with `parent` as the parent of every control and static box, and adds them
// to `column` (the motion box with proportion 1, the others 0). Returns the motion box's sizer so a
// form can place more below the motion grid (the settings dialog's scan-mode radio box).
wxStaticBoxSizer* BuildStageSettingsBoxes(wxWindow* parent, wxSizer* column, StageSettingsControls& controls);
