// Printing to a file through the toolkit's own print dialog: the PDF the
// "Print to File" printer writes holds records in clear text and is
// readable and writable by its owner only, whether it is new or written
// over an older file.
#include "output/print/print_file_mode.h"
#include "output/print/tlmr_printout.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <sys/stat.h>
#include <wx/cmndata.h>
#include <wx/gtk/print.h>
#include <wx/print.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

PrintJob SmallJob() {
  PrintJob job;
  const char* labels[] = {"Title", "Username", "Password", "Previous Password",
                          "Security Questions", "Account Information", "Website Link", "Notes"};
  for (int i = 0; i < 8; ++i) job.labels[i] = labels[i];
  for (int r = 0; r < 3; ++r) {
    PrintJobRow row;
    row.fields[0] = wxString::Format("Printed record %d", r);
    row.fields[1] = wxString::Format("user%d@example.org", r);
    job.rows.push_back(row);
  }
  job.title = "Print to file";
  job.info = "3 records, passwords not printed";
  job.date = "2026-12-14 10:00";
  return job;
}

// Print data whose printer is the toolkit's file printer, writing to path.
wxPrintData ToFile(const std::string& path, const char* printer = "Print to File") {
  wxPrintData data;
  data.SetPaperId(wxPAPER_A4);
  data.SetPrinterName(printer);
  auto* native = static_cast<wxGtkPrintNativeData*>(data.GetNativeData());
  GtkPrintSettings* settings = native->GetPrintConfig();
  gtk_print_settings_set_printer(settings, printer);
  const std::string uri = "file://" + path;
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri.c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  return data;
}

// Answers the toolkit's print dialog as a user would: once it has chosen
// the file printer, presses Print; a question whether to replace the file
// is answered Replace. After the deadline the dialog is cancelled, so the
// test ends. The presses are made from idle callbacks: a dialog's response
// runs nested loops of its own, in which this poll must go on.
class PrintDialogAnswer {
 public:
  explicit PrintDialogAnswer(double seconds)
      : deadline_(std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds))) {
    source_ = g_timeout_add(50, &PrintDialogAnswer::Poll, this);
  }
  ~PrintDialogAnswer() { g_source_remove(source_); }

  bool printed = false;       // Print was pressed with the file printer chosen
  bool timed_out = false;     // the dialog was cancelled at the deadline
  std::vector<std::string> questions;  // texts of the replace questions

 private:
  static void Press(GtkDialog* dialog, int response) {
    struct Click {
      GtkDialog* dialog;
      int response;
    };
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* click = static_cast<Click*>(p);
          GtkWidget* button = gtk_dialog_get_widget_for_response(click->dialog, click->response);
          if (button != nullptr) {
            gtk_button_clicked(GTK_BUTTON(button));
          } else {
            gtk_dialog_response(click->dialog, click->response);
          }
          g_object_unref(click->dialog);
          delete click;
          return G_SOURCE_REMOVE;
        },
        new Click{GTK_DIALOG(g_object_ref(dialog)), response});
  }

  static gboolean Poll(gpointer self_pointer) {
    auto* self = static_cast<PrintDialogAnswer*>(self_pointer);
    const bool late = std::chrono::steady_clock::now() > self->deadline_;
    GList* windows = gtk_window_list_toplevels();
    for (GList* l = windows; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (!gtk_widget_get_visible(w) || g_object_get_data(G_OBJECT(w), "answered")) continue;
      if (GTK_IS_PRINT_UNIX_DIALOG(w)) {
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(GTK_PRINT_UNIX_DIALOG(w));
        const bool file_printer =
            printer != nullptr && std::string(gtk_printer_get_name(printer)) == "Print to File";
        if (file_printer && gtk_widget_is_sensitive(gtk_dialog_get_widget_for_response(
                                GTK_DIALOG(w), GTK_RESPONSE_OK))) {
          g_object_set_data(G_OBJECT(w), "answered", w);
          self->printed = true;
          Press(GTK_DIALOG(w), GTK_RESPONSE_OK);
        } else if (late) {
          g_object_set_data(G_OBJECT(w), "answered", w);
          self->timed_out = true;
          Press(GTK_DIALOG(w), GTK_RESPONSE_CANCEL);
        }
      } else if (GTK_IS_MESSAGE_DIALOG(w)) {
        g_object_set_data(G_OBJECT(w), "answered", w);
        gchar* text = nullptr;
        g_object_get(w, "text", &text, nullptr);
        self->questions.push_back(text != nullptr ? text : "");
        g_free(text);
        Press(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
      }
    }
    g_list_free(windows);
    return G_SOURCE_CONTINUE;
  }

  std::chrono::steady_clock::time_point deadline_;
  guint source_ = 0;
};

std::string CommandOutput(const std::string& command) {
  std::string text;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return text;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
  pclose(p);
  return text;
}

class PrintToFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // The toolkit's printing waits for the CUPS scheduler without end when
    // it is not there.
    ASSERT_NE(CommandOutput("lpstat -r 2>&1").find("scheduler is running"), std::string::npos)
        << "the CUPS scheduler is not running (scripts/start-cups starts it)";
    // A usual mask: files are made readable by everyone unless the
    // program says otherwise.
    saved_mask_ = umask(022);
  }
  void TearDown() override {
    umask(saved_mask_);
    TempDirTest::TearDown();
  }

  // Prints a small job through the print dialog to path; the dialog's
  // answers.
  void PrintTo(const std::string& path, PrintDialogAnswer& answer) {
    wxPrintData data = ToFile(path);
    PrintJob job = SmallJob();
    RunPrintJob(nullptr, data, job, false);
    ASSERT_FALSE(answer.timed_out) << "the print dialog never chose the file printer";
    ASSERT_TRUE(answer.printed);
    EXPECT_EQ(PrintOutputFile(data), path);
  }

  mode_t saved_mask_ = 0;
};

mode_t ModeOfFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST_F(PrintToFileTest, ANewFileIsOwnerOnlyAndHoldsTheRecords) {
  const std::string path = Path("records.pdf");
  PrintDialogAnswer answer(60);
  ASSERT_NO_FATAL_FAILURE(PrintTo(path, answer));
  EXPECT_TRUE(answer.questions.empty());
  EXPECT_EQ(ModeOfFile(path), 0600u);
  const std::string text = CommandOutput("pdftotext -layout '" + path + "' -");
  EXPECT_NE(text.find("Printed record 2"), std::string::npos) << text;
  EXPECT_NE(text.find("user1@example.org"), std::string::npos) << text;
  // The process's own mask is as it was.
  EXPECT_EQ(umask(022), 022u);
}

TEST_F(PrintToFileTest, AFileWrittenOverBecomesOwnerOnly) {
  const std::string path = Path("old.pdf");
  WriteText(path, "an older file", 0644);
  PrintDialogAnswer answer(60);
  ASSERT_NO_FATAL_FAILURE(PrintTo(path, answer));
  ASSERT_EQ(answer.questions.size(), 1u);
  EXPECT_NE(answer.questions[0].find("old.pdf"), std::string::npos) << answer.questions[0];
  EXPECT_EQ(ModeOfFile(path), 0600u);
  EXPECT_NE(CommandOutput("pdftotext -layout '" + path + "' -").find("Printed record 0"),
            std::string::npos);
}

TEST_F(PrintToFileTest, PrintingFromThePreviewMakesTheFileOwnerOnlyToo) {
  const std::string path = Path("from-preview.pdf");
  wxPrintData data = ToFile(path);
  PrintJob job = SmallJob();
  int document = 0;
  RunPrintJob(nullptr, data, job, true, &document);
  ASSERT_EQ(OpenPrintPreviews(&document), 1);
  wxPreviewFrame* frame = nullptr;
  for (wxWindow* w : wxTopLevelWindows) {
    if (auto* preview = dynamic_cast<wxPreviewFrame*>(w)) frame = preview;
  }
  ASSERT_NE(frame, nullptr);
  wxWindow* print_button = frame->FindWindow(wxID_PREVIEW_PRINT);
  ASSERT_NE(print_button, nullptr);
  // The preview's Print button, as a click sends it.
  PrintDialogAnswer answer(60);
  wxCommandEvent click(wxEVT_BUTTON, wxID_PREVIEW_PRINT);
  click.SetEventObject(print_button);
  print_button->GetEventHandler()->ProcessEvent(click);
  ASSERT_FALSE(answer.timed_out);
  ASSERT_TRUE(answer.printed);
  EXPECT_EQ(ModeOfFile(path), 0600u);
  EXPECT_NE(CommandOutput("pdftotext -layout '" + path + "' -").find("Printed record 1"),
            std::string::npos);
  ClosePrintPreviews(&document);
}

TEST_F(PrintToFileTest, OnlyTheFilePrintersOutputCounts) {
  const std::string path = Path("other.pdf");
  WriteText(path, "not printed to", 0644);
  // A printer other than the file printer keeps an output file name from an
  // earlier print to a file: that file is not the print's.
  const wxPrintData cups = ToFile(path, "PDF");
  EXPECT_EQ(PrintOutputFile(cups), "");
  EXPECT_FALSE(RestrictPrintOutputFile(cups));
  EXPECT_EQ(ModeOfFile(path), 0644u);
  const wxPrintData file = ToFile(path);
  EXPECT_EQ(PrintOutputFile(file), path);
  EXPECT_TRUE(RestrictPrintOutputFile(file));
  EXPECT_EQ(ModeOfFile(path), 0600u);
  // A symbolic link at the output's name is not followed: the file it
  // leads to keeps its mode.
  const std::string shared = Path("shared.txt");
  WriteText(shared, "a file of the user's", 0644);
  const std::string link = Path("link.pdf");
  ASSERT_EQ(symlink(shared.c_str(), link.c_str()), 0);
  EXPECT_FALSE(RestrictPrintOutputFile(ToFile(link)));
  EXPECT_EQ(ModeOfFile(shared), 0644u);
}

}  // namespace
