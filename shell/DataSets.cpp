/*
 * Lays out the plotted-parameter form: a panel holding a 10-by-2 grid of choice pairs above an
 * OK/Cancel row, then sizes and centres the dialog. The handlers are bound to virtual members
 * whose base versions only skip, so a derived class supplies the behaviour.
 */
#include "shell/DataSets.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/sizer.h>

DataSets::DataSets(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                   const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style)
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    auto* top = new wxBoxSizer(wxVERTICAL);

    m_panel = new wxPanel(this, wxID_ANY);
    auto* grid = new wxGridSizer(N_ROWS / 2, 2, 0, 0);
    // Row r holds slot r on the left and slot r + 10 on the right.
    for (int r = 0; r < N_ROWS / 2; ++r) {
        // wxGridSizer fills row by row, so adding r and then r + 10 puts them on the left and the
        // right; for r = 3 these are slots 3 and 13.
        for (int slot : {r, r + N_ROWS / 2}) {
            auto* pair = new wxBoxSizer(wxHORIZONTAL);
            m_groupChoice[slot] = new wxChoice(m_panel, wxID_ANY, wxDefaultPosition,
                                               wxSize(180, -1));
            pair->Add(m_groupChoice[slot], 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
            m_itemChoice[slot] = new wxChoice(m_panel, wxID_ANY, wxDefaultPosition,
                                              wxSize(120, -1));
            pair->Add(m_itemChoice[slot], 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
            grid->Add(pair, 1, wxEXPAND, 0);
        }
    }
    m_panel->SetSizer(grid);
    // The panel takes the grid's size before the outer sizer fits the dialog around it.
    grid->Fit(m_panel);
    top->Add(m_panel, 1, wxEXPAND, 0);

    m_buttons = new wxStdDialogButtonSizer();
    m_buttons->AddButton(new wxButton(this, wxID_OK));
    m_buttons->AddButton(new wxButton(this, wxID_CANCEL));
    m_buttons->Realize();
    top->Add(m_buttons, 0, wxEXPAND | wxALL, 5);

    SetSizer(top);
    Layout();
    top->Fit(this);
    Centre(wxBOTH);

    // Binding a pointer to a virtual member calls the derived class's override.
    Bind(wxEVT_CLOSE_WINDOW, &DataSets::OnClose, this);
    for (wxChoice* choice : m_groupChoice)
        choice->Bind(wxEVT_CHOICE, &DataSets::OnGroupChoice, this);
    // Skipped button events go on to the dialog's standard OK and Cancel handling.
    m_buttons->GetCancelButton()->Bind(wxEVT_BUTTON, &DataSets::OnCancel, this);
    m_buttons->GetAffirmativeButton()->Bind(wxEVT_BUTTON, &DataSets::OnOK, this);
}

DataSets::~DataSets() = default;
