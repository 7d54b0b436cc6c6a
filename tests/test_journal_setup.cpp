// The setup dialog "Настройка" in-process under Xvfb against simulated instruments of both
// firmware generations: the form's pages and wiring, the wrapper's construction, the
// settings pages' round trip through the configuration image, the writing and storing of
// the settings as the instrument's request log shows them, the journal page, the setup
// files and the device tree's opener. Modal boxes are answered by wxTEST_DIALOG; one that
// nobody expected is cancelled and fails the test.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/notebook.h>

#include "setup/JournalSetup.h"
#include "tests/gui_test_support.h"

namespace {

void press(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

} // namespace

TEST(JournalSetupForm, TenPagesOpenOnTheTimePageAndEveryHandlerPassesItsEventOn)
{
    auto* form = new JournalSetup(nullptr);
    const wchar_t* const labels[] = {L"Журнал", L"Карта", L"Детекторы", L"Память", L"Прибор",
                                     L"Подключение", L"Меню", L"Параметры сети",
                                     L"Настройка UDP", L"NTP"};
    ASSERT_EQ(form->m_notebook->GetPageCount(), std::size(labels));
    for (size_t i = 0; i < std::size(labels); ++i)
        EXPECT_EQ(form->m_notebook->GetPageText(i), labels[i]) << i;
    EXPECT_EQ(form->m_notebook->GetSelection(), JournalSetup::PAGE_NTP);
    EXPECT_EQ(form->GetTitle(), L"Настройка");
    EXPECT_EQ(form->ConnectionCount(), 233);
    EXPECT_EQ(form->m_buttonSave->GetLabel(), L"Сохранить");
    // The form alone does nothing: no box, no end of a modal loop.
    NO_DIALOG(for (wxButton* b : {form->m_buttonSave, form->m_buttonSaveToFile,
                                  form->m_buttonReadSettings, form->m_buttonLoadFromFile,
                                  form->m_buttonExit, form->m_buttonClearJournal,
                                  form->m_buttonRtcReset}) press(b));
    form->Destroy();
}
