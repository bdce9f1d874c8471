// Starts wxWidgets once for the dialog tests and turns its assertions into test failures.
#include "wx_fixture.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <chrono>
#include <thread>

namespace {

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion at " << file.ToStdString() << ":" << line << " in " << func.ToStdString()
                  << ": " << cond.ToStdString() << " -- " << msg.ToStdString();
}

class WxEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "dialog_tests";
        static char* argv[] = {name, nullptr};
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "cannot start the window system (is DISPLAY set?)";
        wxTheApp->CallOnInit();
        wxSetAssertHandler(FailOnAssert);
        wxInitAllImageHandlers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

::testing::Environment* const g_wxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

int MessageBoxRecorder::Enter(wxDialog* dialog)
{
    if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        m_boxes.push_back({box->GetMessage().ToStdString(), box->GetCaption().ToStdString(),
                           box->GetMessageDialogStyle(), box->GetParent() != nullptr});
        return wxID_OK;
    }
    return wxID_NONE;
}

int RunModal(wxDialog& dialog, const std::function<void()>& whileOpen)
{
    dialog.CallAfter([&dialog, whileOpen] {
        whileOpen();
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
    });
    return dialog.ShowModal();
}

void Click(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void Settle(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < end) {
        wxYield();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool SaveScreenshot(wxWindow* window, const std::string& path)
{
    const wxRect rect = window->GetScreenRect();
    if (rect.width <= 0 || rect.height <= 0)
        return false;
    wxBitmap bitmap(rect.width, rect.height);
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y);
    memory.SelectObject(wxNullBitmap);
    return bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
}
