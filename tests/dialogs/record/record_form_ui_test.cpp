// The record form under a real X server: its layout and controls in the
// editable and the read-only form, Previous Password following the
// password while a record is edited, labels from a real database, the
// Generate button, and emptying the form; the text of a multi-line field
// gone from the process's memory once the form is cleared and closed.
#include "dialogs/record/record_form.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/password/generate_password_dialog.h"
#include "dialogs/password/password_entry.h"
#include "dialogs/password/password_strength.h"
#include "dialogs/password/record_field_ctrl.h"
#include "document/grid/crypt_db_grid.h"
#include "document/open/open_database_file.h"
#include "document/window/crypt_db_document.h"
#include "document/window/open_documents.h"
#include "document/document_settings.h"
#include "securedb/crypto/crypto_init.h"
#include "securedb/format/current_key.h"
#include "securedb/format/db_string.h"
#include "tests/appservices/test_main_window.h"
#include "tests/dialogs/ui_test_helpers.h"
#include "tests/document/document_test_database.h"
#include "tests/securedb/crypto_fixture.h"
#include "tests/securedb/crypto_test_helpers.h"
#include "storage/freed_memory.h"
#include "storage/secret_memory.h"
#include "storage/secret_string.h"
#include "tests/support/modal_answer.h"
#include "tests/support/secret_scan.h"
#include "tests/support/temp_dir.h"

namespace {

using dialogs_test::FocusForKeys;
using dialogs_test::Settle;
using dialogs_test::Type;

// A dialog holding one form, as the record dialogs do.
class FormDialog {
 public:
  explicit FormDialog(int read_only) {
    dialog_ = new wxDialog(nullptr, wxID_ANY, "form", wxPoint(20, 20), wxDefaultSize,
                           wxCAPTION | wxRESIZE_BORDER);
    auto* top = new wxBoxSizer(wxVERTICAL);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    form.Create(dialog_, inner, read_only);
    top->Add(inner, 1, wxEXPAND | wxALL, 12);
    dialog_->SetSizerAndFit(top);
    dialog_->Show();
    Settle();
  }
  ~FormDialog() {
    dialog_->Destroy();
    Settle();
  }
  // Types text at the end of field i, as the user does.
  void TypeInto(int i, const std::string& text) {
    RecordFieldCtrl* control = form.Control(i);
    wxTextCtrl* editor =
        control->Entry() != nullptr ? control->Entry()->VisibleControl() : control->TextControl();
    ASSERT_TRUE(FocusForKeys(editor));
    editor->SetInsertionPointEnd();
    Type(text);
    Settle();
  }
  // Replaces the password as the user does: select all, type.
  void RetypePassword(const std::string& text) {
    wxTextCtrl* editor = form.Control(2)->Entry()->VisibleControl();
    ASSERT_TRUE(FocusForKeys(editor));
    editor->SelectAll();
    Type(text);
    Settle();
  }

  RecordForm form;
  wxDialog* dialog_;
};

class RecordFormTest : public crypto_test::CryptoTest {};

TEST_F(RecordFormTest, EditableFormHasGenerateAndMeterAndDefaultLabels) {
  FormDialog d(0);
  RecordForm& form = d.form;
  const char* labels[] = {"Title",        "Username",           "Password",     "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) {
    ASSERT_NE(form.Control(i), nullptr);
    EXPECT_EQ(form.Control(i)->FieldIndex(), i);
    EXPECT_FALSE(form.Control(i)->IsReadOnly());
    EXPECT_EQ(form.Label(i)->GetLabel(), labels[i]);
  }
  ASSERT_NE(form.GenerateButton(), nullptr);
  EXPECT_EQ(form.GenerateButton()->GetLabel(), "Generate");
  EXPECT_EQ(form.GenerateButton()->GetToolTipText(), "Make a random password");
  ASSERT_NE(form.Strength(), nullptr);

  // Two columns: Username left of Website Link, Password left of Previous
  // Password, the Title and Notes across both.
  const wxRect title = form.Control(0)->GetRect();
  const wxRect user = form.Control(1)->GetRect();
  const wxRect link = form.Control(6)->GetRect();
  const wxRect notes = form.Control(7)->GetRect();
  EXPECT_LT(user.GetRight(), link.GetLeft());
  EXPECT_EQ(user.GetTop(), link.GetTop());
  EXPECT_LT(form.Control(2)->GetRect().GetRight(), form.Control(3)->GetRect().GetLeft());
  EXPECT_EQ(title.GetLeft(), user.GetLeft());
  EXPECT_EQ(title.GetRight(), link.GetRight());
  EXPECT_EQ(notes.GetRight(), link.GetRight());
  EXPECT_GT(notes.GetTop(), form.Control(4)->GetRect().GetBottom());
  // The meter sits under the password.
  EXPECT_GT(form.Strength()->GetRect().GetTop(), form.Control(2)->GetRect().GetBottom() - 1);
}

TEST_F(RecordFormTest, ReadOnlyFormHasNoGenerateNoMeterAndCannotBeEdited) {
  FormDialog d(1);
  EXPECT_EQ(d.form.GenerateButton(), nullptr);
  EXPECT_EQ(d.form.Strength(), nullptr);
  for (int i = 0; i < 8; ++i) {
    RecordFieldCtrl* control = d.form.Control(i);
    EXPECT_TRUE(control->IsReadOnly());
    wxTextCtrl* editor = control->Entry() != nullptr ? control->Entry()->MaskedControl()
                                                     : control->TextControl();
    EXPECT_FALSE(editor->IsEditable()) << i;
  }
}

TEST_F(RecordFormTest, PreviousPasswordFollowsThePasswordWhileEditing) {
  FormDialog d(0);
  RecordForm& form = d.form;
  form.Control(2)->SetValue("old-pass");
  form.Control(3)->SetValue("older-pass");
  form.StartTracking("old-pass", "older-pass");

  // A new password: the loaded one becomes the previous one.
  d.RetypePassword("fresh1");
  EXPECT_EQ(form.Value(2), "fresh1");
  EXPECT_EQ(form.Value(3), "old-pass");
  EXPECT_GT(form.Strength()->Gauge()->GetValue(), 0);
  // Back to the loaded password: the loaded previous password returns.
  d.RetypePassword("old-pass");
  EXPECT_EQ(form.Value(3), "older-pass");
  // The user types a previous password of their own: left alone from now.
  d.TypeInto(3, "-mine");
  EXPECT_EQ(form.Value(3), "older-pass-mine");
  d.RetypePassword("another");
  EXPECT_EQ(form.Value(3), "older-pass-mine");
}

TEST_F(RecordFormTest, WithoutTrackingThePasswordNeverTouchesPreviousPassword) {
  FormDialog d(0);
  d.form.Control(3)->SetValue("keep me");
  d.TypeInto(2, "typed");
  EXPECT_EQ(d.form.Value(2), "typed");
  EXPECT_EQ(d.form.Value(3), "keep me");
  // Tracking with an empty loaded password does not follow either.
  d.form.StartTracking("", "keep me");
  d.RetypePassword("other");
  EXPECT_EQ(d.form.Value(3), "keep me");
}

TEST_F(RecordFormTest, ClearEmptiesEveryFieldWithoutEvents) {
  FormDialog d(0);
  RecordForm& form = d.form;
  int events = 0;
  d.dialog_->Bind(wxEVT_TEXT, [&](wxCommandEvent& e) {
    ++events;
    e.Skip();
  });
  for (int i = 0; i < 8; ++i) form.Control(i)->SetValue(wxString::Format("value %d", i));
  form.Control(2)->Entry()->ShowValue(true);
  form.UpdateStrength();
  const unsigned before = form.ClearCount();
  ClearRecordFields(form);
  EXPECT_EQ(form.ClearCount(), before + 1);
  EXPECT_EQ(events, 0);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(form.Value(i), "") << i;
    EXPECT_EQ(form.Control(i)->LastAcceptedValue(), "") << i;
  }
  EXPECT_EQ(form.Control(2)->Entry()->MaskedControl()->GetValue(), "");
  EXPECT_EQ(form.Control(2)->Entry()->PlainControl()->GetValue(), "");
  EXPECT_EQ(form.Control(0)->Counter()->GetLabel(), "0 / 255");
  EXPECT_EQ(form.Strength()->Gauge()->GetValue(), 0);
}

// Notes, a multi-line field (a GTK text view, whose text GTK keeps in
// GLib's small-block allocator): typed, cleared and closed with the rest of
// the form, no piece of its text stays anywhere in the process.
TEST_F(RecordFormTest, ANotesTextIsGoneFromMemoryOnceClearedAndClosed) {
  StartWipingFreedMemory();
  // GLib's small blocks reach free() (G_SLICE=always-malloc, set as the
  // program is loaded, before GLib reads it).
  struct Seen {
    const void* block;
    bool freed;
  } seen{nullptr, false};
  gpointer small = g_slice_alloc(48);
  seen.block = small;
  SetFreedBlockObserver(
      [](const void* block, std::size_t, void* context) {
        auto* s = static_cast<Seen*>(context);
        if (block == s->block) s->freed = true;
      },
      &seen);
  g_slice_free1(48, small);
  SetFreedBlockObserver(nullptr, nullptr);
  EXPECT_TRUE(seen.freed);

  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t first = set.Add("", 20);
  const std::size_t second = set.Add("", 20);
  {
    auto d = std::make_unique<FormDialog>(0);
    d->TypeInto(7, std::string(set.Text(first), set.Length(first)));
    dialogs_test::Key(WXK_RETURN, 0);
    d->TypeInto(7, std::string(set.Text(second), set.Length(second)));
    ASSERT_EQ(d->form.Value(7).length(), 41u);
    ClearRecordFields(d->form);
    EXPECT_EQ(d->form.Value(7), "");
  }
  Settle();
  const auto found = set.ScanProcess();
  EXPECT_TRUE(found.empty()) << secretmem::Describe(found);
}

// Whether every place the scan found of secret lies in [text, text + n)
// of one of the given texts.
bool OnlyIn(const std::vector<secretmem::SecretSet::Finding>& found, std::size_t secret,
            const std::vector<const char*>& texts) {
  for (const secretmem::SecretSet::Finding& f : found) {
    if (f.what.find("of secret " + std::to_string(secret)) == std::string::npos) continue;
    bool inside = false;
    for (const char* text : texts) {
      const auto start = reinterpret_cast<std::uintptr_t>(text);
      if (text != nullptr && f.address >= start && f.address < start + std::strlen(text)) inside = true;
    }
    if (!inside) return false;
  }
  return true;
}

const char* EntryText(wxTextCtrl* control) {
  return gtk_entry_get_text(GTK_ENTRY(control->GetConnectWidget()));
}

const char* LayoutText(wxTextCtrl* control) {
  return pango_layout_get_text(gtk_entry_get_layout(GTK_ENTRY(control->GetConnectWidget())));
}

// While a record is edited, a password typed and not saved stands in the
// Password entry's GTK text buffer and nowhere else in the process (the
// form keeps its own copies in secret memory, which a core file leaves
// out); the record's password, which Previous Password now shows, only in
// that entry's buffer. Revealed with the eye button, the typed one is in
// the plain entry's buffer and text layout instead. Once the form is
// cleared and closed, neither is anywhere.
TEST_F(RecordFormTest, ATypedPasswordStandsOnlyInItsEntrysTextBuffer) {
  // As the program's start does: freed memory wiped, secret blocks from the
  // secret pool.
  StartWipingFreedMemory();
  UseSecretPool();
  secretmem::SecretSet set;
  ASSERT_TRUE(set.ok());
  const std::size_t stored = set.Add("", 22);
  const std::size_t older = set.Add("", 21);
  const std::size_t typed = set.Add("", 24);
  {
    auto d = std::make_unique<FormDialog>(0);
    RecordForm& form = d->form;
    {
      // As Edit Record loads the record.
      wxString stored_text = wxString::FromAscii(set.Text(stored));
      wxString older_text = wxString::FromAscii(set.Text(older));
      form.Control(2)->SetValue(stored_text);
      form.Control(3)->SetValue(older_text);
      form.StartTracking(stored_text, older_text);
      WipeWxString(stored_text);
      WipeWxString(older_text);
    }
    // Typed over the loaded password, a key at a time.
    wxTextCtrl* editor = form.Control(2)->Entry()->VisibleControl();
    ASSERT_TRUE(FocusForKeys(editor));
    editor->SelectAll();
    for (std::size_t i = 0; i < set.Length(typed); ++i) {
      const unsigned char c = static_cast<unsigned char>(set.Text(typed)[i]);
      dialogs_test::Key(c, std::isupper(c) ? wxMOD_SHIFT : wxMOD_NONE);
    }
    Settle();
    {
      wxString value = form.Value(2);
      EXPECT_TRUE(value == wxString::FromAscii(set.Text(typed)));
      WipeWxString(value);
      value = form.Value(3);
      EXPECT_TRUE(value == wxString::FromAscii(set.Text(stored)));
      WipeWxString(value);
    }
    Settle();
    PasswordEntry* password = form.Control(2)->Entry();
    PasswordEntry* previous = form.Control(3)->Entry();
    std::vector<secretmem::SecretSet::Finding> found = set.ScanProcess();
    EXPECT_TRUE(OnlyIn(found, typed, {EntryText(password->MaskedControl())})) << secretmem::Describe(found);
    EXPECT_TRUE(OnlyIn(found, stored, {EntryText(previous->MaskedControl())})) << secretmem::Describe(found);
    EXPECT_TRUE(OnlyIn(found, older, {})) << secretmem::Describe(found);
    EXPECT_FALSE(OnlyIn(found, typed, {})) << "the control: the typed password is found";

    password->ShowValue(true);
    Settle();
    found = set.ScanProcess();
    EXPECT_TRUE(OnlyIn(found, typed, {EntryText(password->PlainControl()), LayoutText(password->PlainControl())}))
        << secretmem::Describe(found);
    EXPECT_FALSE(OnlyIn(found, typed, {EntryText(password->PlainControl())})) << "the layout holds it too";
    ClearRecordFields(form);
    form.StopTracking();
  }
  Settle();
  const auto found = set.ScanProcess();
  EXPECT_TRUE(found.empty()) << secretmem::Describe(found);
}

TEST_F(RecordFormTest, GeneratedPasswordMovesTheLoadedOneToPreviousPassword) {
  FormDialog d(0);
  RecordForm& form = d.form;
  form.Control(2)->SetValue("old-pass");
  form.Control(3)->SetValue("");
  form.StartTracking("old-pass", "");
  ModalAnswerHook hook(wxID_OK);
  wxString generated;
  // "Use Password": the generator puts its password into the field quietly.
  hook.OnShow([&](wxDialog* dialog) {
    auto* generator = dynamic_cast<GeneratePasswordDialog*>(dialog);
    ASSERT_NE(generator, nullptr);
    generated = generator->PasswordControl()->GetValue();
    PasswordEntry* target = form.Control(2)->Entry();
    target->SetQuiet(true);
    target->VisibleControl()->ChangeValue(generated);
    target->SetQuiet(false);
  });
  wxCommandEvent click(wxEVT_BUTTON, form.GenerateButton()->GetId());
  click.SetEventObject(form.GenerateButton());
  form.GenerateButton()->GetEventHandler()->ProcessEvent(click);
  ASSERT_EQ(hook.Seen().size(), 1u);
  EXPECT_EQ(hook.Seen()[0].title, "Generate Password");
  ASSERT_EQ(generated.length(), 20u);
  EXPECT_EQ(form.Value(2), generated);
  EXPECT_EQ(form.Control(2)->LastAcceptedValue(), generated);
  EXPECT_EQ(form.Value(3), "old-pass");
  EXPECT_GT(form.Strength()->Gauge()->GetValue(), 0);
}

TEST_F(RecordFormTest, AGeneratedPasswordLongerThanAFieldHoldsIsRefusedNotCut) {
  FormDialog d(0);
  RecordForm& form = d.form;
  form.Control(2)->SetValue("old-pass");
  ModalAnswerHook hook(wxID_OK);
  hook.OnShow([&](wxDialog* dialog) {
    auto* generator = dynamic_cast<GeneratePasswordDialog*>(dialog);
    ASSERT_NE(generator, nullptr);
    generator->LengthControl()->SetValue(256);
    generator->Generate();
    ASSERT_EQ(generator->PasswordControl()->GetValue().length(), 256u);
    PasswordEntry* target = form.Control(2)->Entry();
    target->SetQuiet(true);
    target->VisibleControl()->ChangeValue(generator->PasswordControl()->GetValue());
    target->SetQuiet(false);
  });
  wxCommandEvent click(wxEVT_BUTTON, form.GenerateButton()->GetId());
  form.GenerateButton()->GetEventHandler()->ProcessEvent(click);
  EXPECT_EQ(form.Value(2), "old-pass");
  EXPECT_EQ(form.Control(2)->LastAcceptedValue(), "old-pass");
}

TEST_F(RecordFormTest, ALockWhileTheGeneratorIsOpenLeavesTheFormEmpty) {
  FormDialog d(0);
  RecordForm& form = d.form;
  form.Control(1)->SetValue("someone");
  ModalAnswerHook hook(wxID_OK);
  hook.OnShow([&](wxDialog* dialog) {
    auto* generator = dynamic_cast<GeneratePasswordDialog*>(dialog);
    ASSERT_NE(generator, nullptr);
    ClearRecordFields(form);  // the lock empties the form meanwhile
    PasswordEntry* target = form.Control(2)->Entry();
    target->SetQuiet(true);
    target->VisibleControl()->ChangeValue(generator->PasswordControl()->GetValue());
    target->SetQuiet(false);
  });
  wxCommandEvent click(wxEVT_BUTTON, form.GenerateButton()->GetId());
  form.GenerateButton()->GetEventHandler()->ProcessEvent(click);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(form.Value(i), "") << i;
}

class RecordFormDocumentTest : public WithCrypto<TempDirTest> {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    window_ = new TestMainWindow;
    window_->Show();
    Settle();
  }
  void TearDown() override {
    while (!TheOpenDocumentList().empty()) delete TheOpenDocumentList().Documents().front();
    window_->Destroy();
    Settle();
    WipeCurrentDatabaseKey();
    TempDirTest::TearDown();
  }
  TestMainWindow* window_ = nullptr;
};

TEST_F(RecordFormDocumentTest, LabelsComeFromTheDatabaseAndRecordsFillTheFields) {
  ModalAnswerHook hook(wxID_OK);
  const SecureBuffer key = doctest::MakeKey(0x51);
  const std::string path = Path("labels.ehd");
  doctest::Fields note = doctest::SampleRecord("Mail");
  note[3] = "";
  doctest::CreateDatabase(path, key, {note});
  CryptDBDocument* document = OpenDocumentWindow(window_, path.c_str(), key, "Unlocked");
  ASSERT_NE(document, nullptr);
  DBDefinition& definition = document->grid_frame->definition;
  {
    CurrentKeyGuard guard(definition.key);
    definition.config.WriteFieldName(definition.DataFile(), 1, "Login");
    definition.config.WriteFieldName(definition.DataFile(), 5, "");
  }

  FormDialog d(0);
  d.form.Control(2)->Entry()->ShowValue(true);
  d.form.SetLabels(document);
  EXPECT_EQ(d.form.Label(0)->GetLabel(), "Title");
  EXPECT_EQ(d.form.Label(1)->GetLabel(), "Login");
  EXPECT_EQ(d.form.Label(5)->GetLabel(), "Account Information");
  EXPECT_FALSE(d.form.Control(2)->Entry()->IsValueShown());
  d.form.SetLabels(nullptr);
  EXPECT_EQ(d.form.Label(1)->GetLabel(), "Username");

  // A stored record fills the fields; a note's line breaks read as "\n".
  InfoHog<DBString> record(document->Database(), 8);
  document->InstallKey();
  ASSERT_TRUE(record.FindByTitle("Mail"));
  d.form.ShowRecordFields(record);
  EXPECT_EQ(d.form.Value(0), "Mail");
  EXPECT_EQ(d.form.Value(2), "pw-Mail");
  EXPECT_EQ(d.form.Value(3), "");
  EXPECT_EQ(d.form.Value(4), "Q: pet?\nA: cat");
  EXPECT_EQ(d.form.Value(7), "First line\nsecond line");
  EXPECT_EQ(d.form.Control(0)->LastAcceptedValue(), "Mail");
  EXPECT_TRUE(hook.Seen().empty());
}

}  // namespace
