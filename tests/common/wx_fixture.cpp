// Starts wxWidgets once for the dialog tests and turns its assertions into test failures; without a
// display every test of the program is skipped before any window-system call.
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
#include <cstdlib>
#include <cstdint>
#include <thread>

namespace {

// The failure is not fatal: the test goes on after it, and no assertion dialog waits for an
// answer.
void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg)
{
    ADD_FAILURE() << "wx assertion at " << file.ToStdString() << ":" << line << " in " << func.ToStdString()
                  << ": " << cond.ToStdString() << " -- " << msg.ToStdString();
}

// A variable that is set but empty counts as missing.
bool Named(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

// Skips every test as it starts, before its body, so that each is reported (and counted by ctest) as
// skipped rather than run or passed.
class SkipEveryTest : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override { Skip(); }

private:
    // GTEST_SKIP returns from the function it stands in, which must therefore return void.
    static void Skip()
    {
        GTEST_SKIP() << "no display (DISPLAY is not set): this test builds windows; run it under xvfb-run, "
                        "as scripts/test.sh does";
    }
};

class WxEnvironment : public ::testing::Environment {
public:
    // Runs before the first test, so a listener appended here sees each of them start;
    // googletest's list takes ownership of it.
    void SetUp() override
    {
        // Without a display the toolkit aborts the process, even on its way out: it is not started.
        if (!Named("DISPLAY") && !Named("WAYLAND_DISPLAY")) {
            ::testing::UnitTest::GetInstance()->listeners().Append(new SkipEveryTest);
            return;
        }
        // wxWidgets keeps using the arguments after the start, so they are static, and the name is
        // a writable array.
        static int argc = 1;
        static char name[] = "dialog_tests";
        static char* argv[] = {name, nullptr};
        // The application object must be set before wxEntryStart, which then uses it;
        // wxEntryCleanup deletes it.
        wxApp::SetInstance(new wxApp());
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "cannot start the window system on display "
                                              << (Named("DISPLAY") ? std::getenv("DISPLAY") : "(Wayland)");
        // A failed ASSERT_TRUE leaves SetUp before this line, so TearDown cleans up only what was
        // started.
        m_started = true;
        // No wxEntry runs here to call it. There is no main loop either: the tests run the event
        // loop through modal dialogs and Settle.
        wxTheApp->CallOnInit();
        wxSetAssertHandler(FailOnAssert);
        // SaveScreenshot needs the PNG handler.
        wxInitAllImageHandlers();
    }
    void TearDown() override
    {
        if (m_started)
            wxEntryCleanup();
    }

private:
    bool m_started = false;
};

::testing::Environment* const g_wxEnvironment = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

// Any result but wxID_NONE becomes ShowModal's answer and the dialog is never shown; wxID_NONE
// lets other dialogs open as usual.
int MessageBoxRecorder::Enter(wxDialog* dialog)
{
    if (wxMessageDialogBase* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        m_boxes.push_back({box->GetMessage().ToStdString(), box->GetCaption().ToStdString(),
                           box->GetMessageDialogStyle(), box->GetParent() != nullptr});
        return wxID_OK;
    }
    return wxID_NONE;
}

// A box answered by MessageBoxRecorder is never opened, so it leaves no code here.
void ReturnCodeRecorder::Exit(wxDialog* dialog)
{
    m_codes.push_back(dialog->GetReturnCode());
}

// Call this before the step that opens the dialog, because ShowModal does not return until the
// dialog ends. The functions are captured by value, as they run after this call has returned.
void WithModalDialog(const std::function<bool(wxDialog&)>& matches, const std::function<void(wxDialog&)>& action)
{
    wxTheApp->CallAfter([matches, action] {
        for (wxWindow* window : wxTopLevelWindows) {
            wxDialog* dialog = dynamic_cast<wxDialog*>(window);
            if (dialog && dialog->IsModal() && matches(*dialog)) {
                action(*dialog);
                // The action may close or destroy the dialog and so change the window list; the
                // loop must not go on after it.
                return;
            }
        }
        ADD_FAILURE() << "no such dialog is shown";
    });
}

int RunModal(wxDialog& dialog, const std::function<void()>& whileOpen)
{
    // The call is queued and runs once ShowModal's loop does. The dialog may be captured by
    // reference because ShowModal keeps this function from returning.
    dialog.CallAfter([&dialog, whileOpen] {
        whileOpen();
        // whileOpen may have ended the dialog already, and EndModal is valid only for a modal one.
        if (dialog.IsModal())
            dialog.EndModal(wxID_CANCEL);
    });
    return dialog.ShowModal();
}

// The handlers run before Click returns, so their effects can be tested at once.
void Click(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

void PressEnter(wxWindow* window)
{
    window->SetFocus();
    GtkWidget* topLevel = gtk_widget_get_toplevel(window->GetHandle());
    ASSERT_TRUE(topLevel && gtk_widget_get_realized(topLevel)) << "the window is not shown";
    GdkWindow* target = gtk_widget_get_window(topLevel);
    GdkDisplay* display = gdk_window_get_display(target);

    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    // gdk_event_free releases the event's window, so the event needs a reference of its own.
    event->key.window = GDK_WINDOW(g_object_ref(target));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = GDK_KEY_Return;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    // The key code belongs to the keyboard layout in use, so it is looked up; the first match is
    // taken, and without one it stays 0.
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Return, &keys, &count) &&
        count > 0)
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    // A real key event names its keyboard, so this one gets the seat's.
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void Settle(int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // One wxYield would not do, as GTK may schedule painting for a later frame. The sleep keeps
    // the loop from using a whole processor.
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
    // Drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);

    // The image is not cleared first, because the loops set each pixel.
    wxImage image(width, height, false);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    // Rows are stride bytes apart, which may be more than width * 4.
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Each pixel is a native 32-bit word, 0x00336699 giving red 0x33, green 0x66 and blue
        // 0x99, whatever the byte order.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < width; ++x)
            image.SetRGB(x, y, (row[x] >> 16) & 0xff, (row[x] >> 8) & 0xff, row[x] & 0xff);
    }
    // data points into the surface, which therefore lives until the copy is done.
    cairo_surface_destroy(surface);
    return image.SaveFile(path, wxBITMAP_TYPE_PNG);
}
