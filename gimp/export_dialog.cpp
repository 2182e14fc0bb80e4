/*
 * Builds a modal dialog from the caller's options and writes the choices back only when it is
 * confirmed. The widgets are filled from the options first, then the depth combo's change signal
 * is tied to a handler that enables or greys the two ink controls. The handler and the final read
 * share one struct of widget pointers, so the values must be read before the dialog is destroyed.
 */
#include "gimp/export_dialog.h"

#include <libgimp/gimpui.h>

namespace imgfilter::gimp {

namespace {

// The widgets whose values the dialog reads back.
struct DialogWidgets {
    GtkWidget* depth = nullptr;
    GtkWidget* threshold = nullptr;
    GtkWidget* dither = nullptr;
};

// The threshold and dithering are the ink rule of 1 plane: they can be
// set only when 1 plane is chosen.
void depthChanged(GtkWidget*, gpointer data) {
    const auto& widgets = *static_cast<const DialogWidgets*>(data);
    // Stands if no row is active, as the call below then leaves its argument alone.
    gint depth = depthByMode;
    gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets.depth), &depth);
    // Greying a widget keeps its value, so a threshold set earlier survives a switch to 8 planes
    // and back.
    gtk_widget_set_sensitive(widgets.threshold, depth == 1);
    gtk_widget_set_sensitive(widgets.dither, depth == 1);
}

GtkWidget* depthCombo(int32_t depth) {
    // Each label is paired with the depth itself, so the active value needs no mapping from row
    // numbers; the null ends the list.
    GtkWidget* combo = gimp_int_combo_box_new(
        "By the image's mode", depthByMode, "1 plane (black and white)", 1, "2 planes", 2,
        "4 planes", 4, "8 planes", 8, "24 bits (true colour)", 24, nullptr);
    gimp_int_combo_box_set_active(GIMP_INT_COMBO_BOX(combo), depth);
    gimp_help_set_help_data(combo,
                            "By the image's mode: an indexed image at the fewest planes that "
                            "hold its palette, RGB at 24 bits, greyscale at 8 planes",
                            nullptr);
    return combo;
}

// Puts the label in column 0 and the widget in column 1, and hands the widget back so that
// creating and placing it fit in one expression.
GtkWidget* labelled(GtkWidget* table, guint row, const char* label, GtkWidget* widget) {
    GtkWidget* text = gtk_label_new_with_mnemonic(label);
    gtk_misc_set_alignment(GTK_MISC(text), 0.0, 0.5);
    gtk_label_set_mnemonic_widget(GTK_LABEL(text), widget);
    gtk_table_attach(GTK_TABLE(table), text, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    gtk_table_attach(GTK_TABLE(table), widget, 1, 2, row, row + 1, GTK_FILL, GTK_FILL, 0, 0);
    return widget;
}

}  // namespace

bool runExportDialog(ExportOptions& options, const char* procedureName) {
    GtkWidget* dialog = gimp_export_dialog_new("IMG", "file-gem", procedureName);
    GtkWidget* table = gtk_table_new(3, 2, FALSE);
    gtk_table_set_row_spacings(GTK_TABLE(table), 6);
    gtk_table_set_col_spacings(GTK_TABLE(table), 6);
    gtk_container_set_border_width(GTK_CONTAINER(table), 12);
    gtk_box_pack_start(GTK_BOX(gimp_export_dialog_get_content_area(dialog)), table, TRUE, TRUE, 0);

    // The signal handler holds this local's address, which stays valid because the dialog is
    // destroyed before the function returns.
    DialogWidgets widgets;
    widgets.depth = labelled(table, 0, "_Depth:", depthCombo(options.depth));
    widgets.threshold =
        labelled(table, 1, "_Threshold (% lightness):", gtk_spin_button_new_with_range(0, 100, 1));
    // The spin button clamps to its range: 120 would show, and come back, as 100.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(widgets.threshold), options.thresholdPercent);
    gimp_help_set_help_data(widgets.threshold, "Pixels darker than this are ink", nullptr);
    widgets.dither = gtk_check_button_new_with_mnemonic("_Dither (Floyd-Steinberg)");
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(widgets.dither), options.dither != 0);
    gtk_table_attach(GTK_TABLE(table), widgets.dither, 0, 2, 2, 3, GTK_FILL, GTK_FILL, 0, 0);
    g_signal_connect(widgets.depth, "changed", G_CALLBACK(depthChanged), &widgets);
    // The combo's value was set before the handler was connected, so the first state has to be
    // applied by hand.
    depthChanged(nullptr, &widgets);
    gtk_widget_show_all(dialog);

    const bool chosen = gimp_dialog_run(GIMP_DIALOG(dialog)) == GTK_RESPONSE_OK;
    if (chosen) {
        gint depth = depthByMode;
        gimp_int_combo_box_get_active(GIMP_INT_COMBO_BOX(widgets.depth), &depth);
        options.depth = depth;
        options.thresholdPercent =
            gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(widgets.threshold));
        options.dither = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widgets.dither)) ? 1 : 0;
    }
    gtk_widget_destroy(dialog);
    return chosen;
}

}  // namespace imgfilter::gimp
