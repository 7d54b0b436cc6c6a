// qmt-desk: the workstation. For now the main window opens and closes cleanly.
#include <wx/wx.h>

class MyApp : public wxApp {
public:
    bool OnInit() override
    {
        if (!wxApp::OnInit())
            return false;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "qmt-desk", wxDefaultPosition, wxSize(1024, 700));
        frame->CreateStatusBar();
        frame->SetStatusText("qmt-desk");
        frame->Show();
        return true;
    }
};

wxIMPLEMENT_APP(MyApp);
