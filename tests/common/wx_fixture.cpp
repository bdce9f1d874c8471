// Starts wxWidgets once for the dialog tests and turns its assertions into test failures.
#include "wx_fixture.h"

#include <gtest/gtest.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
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
    // The window draws itself into an image of its own: a grab of the screen would show whatever lies
    // over it, such as another test's window while tests run side by side on one display.
    GtkWidget* widget = window->GetHandle();
    if (!widget || !gtk_widget_get_realized(widget))
        return false;
    const int width = gtk_widget_get_allocated_width(widget);
    const int height = gtk_widget_get_allocated_height(widget);
    if (width <= 0 || height <= 0)
        return false;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cairo = cairo_create(surface);
    gtk_widget_draw(widget, cairo);
    cairo_destroy(cairo);
    cairo_surface_flush(surface);

    wxImage image(width, height, false);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, (row[x] >> 16) & 0xff, (row[x] >> 8) & 0xff, row[x] & 0xff);
    }
    cairo_surface_destroy(surface);
    return image.SaveFile(path, wxBITMAP_TYPE_PNG);
}
