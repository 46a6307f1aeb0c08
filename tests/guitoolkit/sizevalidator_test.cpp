// Typing into fields guarded by SizeTextValidator: every character class,
// the length limit, and keys that are never refused.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include "guitoolkit/sizevalidator.h"
#include "tests/guitest/guitest.h"

namespace {

// True when the field lets the typed key through to the control, or
// takes it itself.
bool typed(wxTextCtrl* text, int keyCode, int unicode)
{
    wxKeyEvent key(wxEVT_CHAR);
    key.m_keyCode = keyCode;
    key.m_uniChar = unicode;
    key.SetEventObject(text);
    wxString before = text->GetValue();
    return !text->GetEventHandler()->ProcessEvent(key) || text->GetValue() != before;
}

bool typedChar(wxTextCtrl* text, int c)
{
    return typed(text, c, c);
}

TEST(SizeTextValidator, RefusesWhatTheClassOrLengthDoesNotAllow)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("fields"));
    struct Case {
        int charClass, maxLength;
        const char* text;
        bool selectAll;
        int key;
        bool accepted;
    } cases[] = {
        // A full one-character field takes the key in place of its own,
        // still within its class; a longer full field refuses it.
        {1, 1, "A", false, 'B', true},
        {1, 1, "A", true, 'B', true},
        {1, 1, "", false, 'B', true},
        {1, 1, "A", false, 0xE9, false},
        {4, 1, "7", false, 'x', false},
        // Digits only, eight at most.
        {4, 8, "", false, 'a', false},
        {4, 8, "", false, '7', true},
        {4, 8, "", false, ' ', false},
        {4, 8, "1234567", false, '8', true},
        {4, 8, "12345678", false, '9', false},
        // Letters, digits and space.
        {6, 0, "", false, 'Z', true},
        {6, 0, "", false, ' ', true},
        {6, 0, "", false, '-', false},
        {6, 0, "", false, 0xE9, false},
        // wx's own filters.
        {1, 0, "", false, 0xE9, false},
        {1, 0, "", false, '~', true},
        {2, 0, "", false, 'x', true},
        {2, 0, "", false, '-', false},
        {3, 0, "", false, '5', true},
        {3, 0, "", false, 'x', false},
        {5, 0, "", false, 'q', true},
        {5, 0, "", false, '5', false},
        // Any other class filters nothing but still counts characters.
        {0, 0, "", false, '#', true},
        {9, 2, "ab", false, '#', false},
        {9, 2, "ab", false, 0xE9, false},
    };
    for (const Case& c : cases) {
        wxTextCtrl* text = new wxTextCtrl(frame, wxID_ANY, wxString::FromAscii(c.text),
                                          wxDefaultPosition, wxDefaultSize, 0,
                                          SizeTextValidator(c.charClass, c.maxLength));
        if (c.selectAll)
            text->SelectAll();
        EXPECT_EQ(typedChar(text, c.key), c.accepted)
            << "class " << c.charClass << " length " << c.maxLength << " text \"" << c.text
            << "\" key " << c.key;
        // A full one-character field holds the key alone.
        if (c.accepted && c.maxLength == 1 && *c.text != '\0' && !c.selectAll) {
            EXPECT_EQ(text->GetValue(), wxString(wxUniChar(c.key))) << "text \"" << c.text << "\" key " << c.key;
        }
        text->Destroy();
    }
    frame->Destroy();
}

TEST(SizeTextValidator, EditingKeysAlwaysPassAndClonesKeepTheRules)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("fields"));
    wxTextCtrl* full = new wxTextCtrl(frame, wxID_ANY, wxASCII_STR("12345678"), wxDefaultPosition,
                                      wxDefaultSize, 0, SizeTextValidator(4, 8));
    EXPECT_TRUE(typed(full, WXK_BACK, WXK_BACK));
    EXPECT_TRUE(typed(full, WXK_DELETE, WXK_DELETE));
    EXPECT_TRUE(typed(full, WXK_LEFT, WXK_NONE));
    EXPECT_TRUE(typed(full, WXK_HOME, WXK_NONE));
    EXPECT_TRUE(typed(full, WXK_F2, WXK_NONE));
    // Pasting is not the validator's business.
    full->SetValue(wxASCII_STR("123456789abc"));
    EXPECT_EQ(full->GetValue(), wxASCII_STR("123456789abc"));

    // The control holds a clone of the validator it was given.
    wxTextCtrl* other = new wxTextCtrl(frame, wxID_ANY, wxString());
    other->SetValidator(*full->GetValidator());
    EXPECT_FALSE(typedChar(other, 'a'));
    other->SetValue(wxASCII_STR("12345678"));
    EXPECT_FALSE(typedChar(other, '1'));
    // The digits-only class leaves whole values alone.
    other->SetValue(wxASCII_STR("123"));
    EXPECT_TRUE(other->GetValidator()->Validate(frame));
    frame->Destroy();
}

// A key held with Alt or Ctrl inserts nothing: it belongs to a menu, a
// button or the field's own editing, whatever the field holds or allows.
TEST(SizeTextValidator, KeysWithAltOrCtrlAlwaysPass)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("fields"));
    struct Field {
        int charClass, maxLength;
        const char* text;
    } fields[] = {{1, 1, ","}, {4, 8, "12345678"}, {4, 8, ""}, {3, 0, ""}, {6, 0, ""}};
    for (const Field& f : fields) {
        wxTextCtrl* text = new wxTextCtrl(frame, wxID_ANY, wxString::FromAscii(f.text), wxDefaultPosition,
                                          wxDefaultSize, 0, SizeTextValidator(f.charClass, f.maxLength));
        for (int modifier : {int(wxMOD_ALT), int(wxMOD_CONTROL), wxMOD_ALT | wxMOD_SHIFT}) {
            for (int c : {'s', 'S', '-', 'a'}) {
                wxKeyEvent key(wxEVT_CHAR);
                key.m_keyCode = c;
                key.m_uniChar = c;
                key.SetAltDown(modifier & wxMOD_ALT);
                key.SetControlDown(modifier & wxMOD_CONTROL);
                key.SetShiftDown(modifier & wxMOD_SHIFT);
                key.SetEventObject(text);
                EXPECT_FALSE(text->GetEventHandler()->ProcessEvent(key))
                    << "class " << f.charClass << " text \"" << f.text << "\" key " << c << " modifiers "
                    << modifier;
            }
        }
        // Shift alone types a character: still the field's to refuse, or
        // a one-character field's to take in place of its own.
        wxKeyEvent shifted(wxEVT_CHAR);
        shifted.m_keyCode = shifted.m_uniChar = '!';
        shifted.SetShiftDown(true);
        shifted.SetEventObject(text);
        EXPECT_TRUE(text->GetEventHandler()->ProcessEvent(shifted)) << "class " << f.charClass;
        EXPECT_EQ(text->GetValue(), f.maxLength == 1 ? wxASCII_STR("!") : wxString::FromAscii(f.text))
            << "class " << f.charClass;
        text->Destroy();
    }
    frame->Destroy();
}

TEST(SizeTextValidator, RealTypingIntoAFullOneCharacterField)
{
    wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR("fields"));
    wxTextCtrl* delimiter = new wxTextCtrl(frame, wxID_ANY, wxASCII_STR(","), wxDefaultPosition,
                                           wxDefaultSize, 0, SizeTextValidator(1, 1));
    frame->Show();
    frame->Raise();  // takes the X server's keyboard focus
    delimiter->SetFocus();
    delimiter->SetInsertionPointEnd();
    guitest::ProcessEvents();
    wxUIActionSimulator keyboard;
    keyboard.Char(';');
    guitest::SettleInput();
    EXPECT_EQ(delimiter->GetValue(), wxASCII_STR(";"));
    keyboard.Char('a');
    guitest::SettleInput();
    EXPECT_EQ(delimiter->GetValue(), wxASCII_STR("a"));
    delimiter->SelectAll();
    keyboard.Char(';');
    guitest::SettleInput();
    EXPECT_EQ(delimiter->GetValue(), wxASCII_STR(";"));
    keyboard.Char(WXK_BACK);
    guitest::SettleInput();
    EXPECT_EQ(delimiter->GetValue(), wxString());
    frame->Destroy();
}

} // namespace
