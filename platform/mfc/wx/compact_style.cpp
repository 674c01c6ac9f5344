/*
 * Loads a GTK style sheet that trims the padding and minimum sizes of controls and applies it to
 * the whole default screen. GTK must be initialized first, or there is no screen. Failures are
 * written to stderr and leave the usual look.
 */
#include "platform/mfc/wx/compact_style.h"

#include <cstdio>

#include <gtk/gtk.h>

namespace kd5510::mfc::wx {

namespace {

// The pieces join into one string. The combobox entry rule is more specific than the entry rule,
// so its right padding is 0, not 3px.
constexpr char kStyle[] =
    "button, entry, combobox button, checkbutton, radiobutton {"
    "  min-height: 0; min-width: 0; padding-top: 0; padding-bottom: 0; }"
    "button { padding-left: 4px; padding-right: 4px; }"
    "entry { padding-left: 3px; padding-right: 3px; }"
    "combobox entry { padding-left: 3px; padding-right: 0; }"
    "combobox button { padding-left: 2px; padding-right: 2px; }"
    "check, radio { min-width: 12px; min-height: 12px; margin: 0 4px 0 0; padding: 0; }"
    "textview text { padding: 0; }";

}  // namespace

void ApplyCompactStyle() {
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) {
    std::fprintf(stderr, "window: no screen to style\n");
    return;
  }
  GtkCssProvider* provider = gtk_css_provider_new();
  GError* error = nullptr;
  // A length of -1 means the text ends at its null terminator.
  if (!gtk_css_provider_load_from_data(provider, kStyle, -1, &error)) {
    std::fprintf(stderr, "window: style not loaded: %s\n", error != nullptr ? error->message : "?");
    if (error != nullptr) g_error_free(error);
    g_object_unref(provider);
    return;
  }
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // The screen holds its own reference, so this one can be dropped.
  g_object_unref(provider);
}

}  // namespace kd5510::mfc::wx
