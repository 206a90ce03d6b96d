/* The GTK 3 side of the list painting benchmark: a GtkTreeView of report rows
 * or a GtkIconView of 80 x 80 cells in an 800 x 600 offscreen window, painted
 * as GTK paints itself: the changed region invalidated (or the view
 * scrolled), the window's updates processed, and the X server waited for.
 *
 *   gtk_list_paint report|progress|icon COUNT REPS|serve
 *
 * Prints "<operation> <median microseconds>" for full, scroll and row.  With
 * "serve" it says "ready" once the view is shown, then reads requests
 * "<operation> <repetition>" a line each and answers each with its
 * microseconds.  The
 * rows and cells are those of the other side: "Item i", "Sub i.k", and in
 * the progress form a fifth column of bars of i % 101 percent.
 *
 * Each timed round must draw what the user sees change: a page of rows or
 * cells for full and scroll, at least one for row; otherwise the program
 * fails, so that a figure never comes from a cache that drew nothing. */
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int CompareDoubles(const void* a, const void* b) {
  double x = *(const double*)a, y = *(const double*)b;
  return x < y ? -1 : x > y;
}

static double Median(double* v, int n) {
  qsort(v, (size_t)n, sizeof *v, CompareDoubles);
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static GdkPixbuf* Cell(int i) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 80, 80);
  guint32 c = 0x204060u + (guint32)(i % 20) * 0x0B0705u;
  gdk_pixbuf_fill(p, (c << 8) | 0xFF);
  return p;
}

/* Rows (cells of the icon view) drawn since the last reset, told by the
 * first column's cell (the picture) being set up inside the view's drawing:
 * set-ups for measuring do not count, nor a row drawn twice. */
static int drawing, drawn;
static gboolean* seen;

static gboolean DrawBegins(GtkWidget* w, cairo_t* cr, gpointer d) {
  (void)w, (void)cr, (void)d;
  ++drawing;
  return FALSE;
}

static gboolean DrawEnds(GtkWidget* w, cairo_t* cr, gpointer d) {
  (void)w, (void)cr, (void)d;
  --drawing;
  return FALSE;
}

static void CellSet(GtkCellLayout* l, GtkCellRenderer* r, GtkTreeModel* m, GtkTreeIter* it, gpointer d) {
  (void)l, (void)r, (void)d;
  if (!drawing) return;
  GtkTreePath* path = gtk_tree_model_get_path(m, it);
  int row = gtk_tree_path_get_indices(path)[0];
  gtk_tree_path_free(path);
  if (!seen[row]) seen[row] = TRUE, ++drawn;
}

static void CountFirstCell(GtkCellLayout* layout) {
  GList* cells = gtk_cell_layout_get_cells(layout);
  gtk_cell_layout_set_cell_data_func(layout, cells->data, CellSet, NULL, NULL);
  g_list_free(cells);
}

static void Settle(void) {
  gint64 end = g_get_monotonic_time() + 300000;
  while (g_get_monotonic_time() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    g_usleep(1000);
  }
}

static const char* ops[] = {"full", "scroll", "row"};

struct TView {
  GtkWidget *win, *view;
  GtkListStore* store;
  GdkWindow* gw;
  GdkDisplay* display;
  GtkAdjustment* adj;
  const char* mode;
  int icon, progress, count, shown_page;
};

/* Microseconds of repetition R of operation Op; -1 (said on stderr) when it
 * drew less than it changed. */
static double Round(struct TView* v, int op, int r) {
  drawn = 0;
  memset(seen, 0, sizeof *seen * (size_t)v->count);
  gint64 t0 = g_get_monotonic_time();
  if (op == 0) {
    /* The tree view keeps its rows in a pixel cache, which answers an
     * invalidated toplevel (as an expose) without drawing a row; a full
     * paint invalidates the rows themselves.  The icon view has no such
     * cache: its whole window. */
    gdk_window_invalidate_rect(v->icon ? v->gw : gtk_tree_view_get_bin_window(GTK_TREE_VIEW(v->view)), NULL, TRUE);
  } else if (op == 1) {
    double page = gtk_adjustment_get_page_size(v->adj);
    double value = gtk_adjustment_get_value(v->adj);
    gtk_adjustment_set_value(v->adj, r % 2 ? value - page : value + page);
  } else {
    /* The fourth row (cell) on the page changes. */
    GtkTreePath* path = NULL;
    GtkTreeIter iter;
    int bx, by;
    if (v->icon) {
      /* Both views find paths by the coordinates of their scrolled
       * content, not of what the window shows. */
      gtk_icon_view_convert_widget_to_bin_window_coords(GTK_ICON_VIEW(v->view), 40, 200, &bx, &by);
      path = gtk_icon_view_get_path_at_pos(GTK_ICON_VIEW(v->view), bx, by);
    } else {
      gtk_tree_view_convert_widget_to_bin_window_coords(GTK_TREE_VIEW(v->view), 10, 70, &bx, &by);
      gtk_tree_view_get_path_at_pos(GTK_TREE_VIEW(v->view), bx, by, &path, NULL, NULL, NULL);
    }
    if (path && gtk_tree_model_get_iter(GTK_TREE_MODEL(v->store), &iter, path)) {
      if (v->icon) {
        /* The cell drawn again, as our side's item redraw does.  A new
         * picture in the model would make the icon view lay every cell
         * out again at its next size allocation (about a second for
         * 10,000), which our side's redraw does not have to do. */
        GdkRectangle cell;
        if (gtk_icon_view_get_cell_rect(GTK_ICON_VIEW(v->view), path, NULL, &cell))
          gtk_widget_queue_draw_area(v->view, cell.x, cell.y, cell.width, cell.height);
      } else if (v->progress) {
        gtk_list_store_set(v->store, &iter, 5, r % 101, -1);
      } else {
        /* A text new to the run, as on the other side. */
        static int changes;
        char text[32];
        snprintf(text, sizeof text, "Changed %d", ++changes);
        gtk_list_store_set(v->store, &iter, 1, text, -1);
      }
    }
    if (path) gtk_tree_path_free(path);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(v->gw, TRUE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gdk_display_sync(v->display);
  double us = (double)(g_get_monotonic_time() - t0);
  int least = op == 2 ? 1 : v->shown_page;
  if (drawn < least) {
    fprintf(stderr, "gtk_list_paint %s: %s round %d drew %d %s, fewer than %d\n", v->mode, ops[op], r, drawn,
            v->icon ? "cells" : "rows", least);
    return -1;
  }
  return us;
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 4) {
    fprintf(stderr, "usage: gtk_list_paint report|progress|icon COUNT REPS|serve\n");
    return 2;
  }
  const char* mode = argv[1];
  int count = atoi(argv[2]), reps = strcmp(argv[3], "serve") == 0 ? 1 : atoi(argv[3]);
  int icon = strcmp(mode, "icon") == 0, progress = strcmp(mode, "progress") == 0;
  if (count < 1 || reps < 1 || (!icon && !progress && strcmp(mode, "report") != 0)) return 2;

  seen = g_new0(gboolean, (gsize)count);
  GtkWidget* win = gtk_offscreen_window_new();
  gtk_widget_set_size_request(win, 800, 600);
  GtkWidget* sw = gtk_scrolled_window_new(NULL, NULL);
  gtk_container_add(GTK_CONTAINER(win), sw);
  GtkListStore* store;
  GtkWidget* view;
  char buf[5][64];
  if (icon) {
    store = gtk_list_store_new(2, GDK_TYPE_PIXBUF, G_TYPE_STRING);
    GdkPixbuf* cells[21];
    for (int k = 0; k < 21; ++k) cells[k] = Cell(k);
    for (int i = 0; i < count; ++i) {
      snprintf(buf[0], sizeof buf[0], "IMG_%04d.jpg", i);
      gtk_list_store_insert_with_values(store, NULL, -1, 0, cells[i % 20], 1, buf[0], -1);
    }
    view = gtk_icon_view_new_with_model(GTK_TREE_MODEL(store));
    gtk_icon_view_set_pixbuf_column(GTK_ICON_VIEW(view), 0);
    gtk_icon_view_set_text_column(GTK_ICON_VIEW(view), 1);
    gtk_icon_view_set_item_width(GTK_ICON_VIEW(view), 80);
    CountFirstCell(GTK_CELL_LAYOUT(view));
  } else {
    store = gtk_list_store_new(6, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_STRING, G_TYPE_INT);
    for (int i = 0; i < count; ++i) {
      snprintf(buf[0], sizeof buf[0], "Item %d", i);
      for (int k = 1; k < 5; ++k) snprintf(buf[k], sizeof buf[k], "Sub %d.%d", i, k);
      gtk_list_store_insert_with_values(store, NULL, -1, 0, buf[0], 1, buf[1], 2, buf[2], 3, buf[3], 4, buf[4], 5,
                                        i % 101, -1);
    }
    view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
    for (int k = 0; k < 5; ++k) {
      GtkTreeViewColumn* col;
      if (progress && k == 4) {
        col = gtk_tree_view_column_new_with_attributes("C4", gtk_cell_renderer_progress_new(), "value", 5, NULL);
      } else {
        char title[8];
        snprintf(title, sizeof title, "C%d", k);
        col = gtk_tree_view_column_new_with_attributes(title, gtk_cell_renderer_text_new(), "text", k, NULL);
      }
      gtk_tree_view_column_set_sizing(col, GTK_TREE_VIEW_COLUMN_FIXED);
      gtk_tree_view_column_set_fixed_width(col, 150);
      gtk_tree_view_append_column(GTK_TREE_VIEW(view), col);
      if (k == 0) CountFirstCell(GTK_CELL_LAYOUT(col));
    }
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(view), TRUE);
  }
  gtk_container_add(GTK_CONTAINER(sw), view);
  g_signal_connect(view, "draw", G_CALLBACK(DrawBegins), NULL);
  g_signal_connect_after(view, "draw", G_CALLBACK(DrawEnds), NULL);
  gtk_widget_show_all(win);
  Settle();

  /* A page: the rows or cells shown at once. */
  GtkTreePath *first = NULL, *last = NULL;
  gboolean shown = icon ? gtk_icon_view_get_visible_range(GTK_ICON_VIEW(view), &first, &last)
                        : gtk_tree_view_get_visible_range(GTK_TREE_VIEW(view), &first, &last);
  if (!shown) {
    fprintf(stderr, "gtk_list_paint: the view shows no rows\n");
    return 1;
  }
  int shown_page = gtk_tree_path_get_indices(last)[0] - gtk_tree_path_get_indices(first)[0] + 1;
  gtk_tree_path_free(first);
  gtk_tree_path_free(last);

  struct TView v = {win, view, store, gtk_widget_get_window(win), gtk_widget_get_display(win),
                    gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view)), mode, icon, progress, count, shown_page};
  if (strcmp(argv[3], "serve") == 0) {
    /* Rounds on request, so that they take turns with the other side's. */
    printf("ready\n");
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
      int op = -1, r = 0;
      char name[16];
      if (sscanf(line, "%15s %d", name, &r) == 2)
        for (int k = 0; k < 3; ++k)
          if (strcmp(name, ops[k]) == 0) op = k;
      if (op < 0) {
        fprintf(stderr, "gtk_list_paint: unknown request %s", line);
        return 2;
      }
      double us = Round(&v, op, r);
      if (us < 0) return 1;
      printf("%.1f\n", us);
      fflush(stdout);
    }
  } else {
    double* t = g_new(double, (gsize)reps);
    for (int op = 0; op < 3; ++op) {
      for (int r = 0; r < reps; ++r)
        if ((t[r] = Round(&v, op, r)) < 0) return 1;
      printf("%s %.1f\n", ops[op], Median(t, reps));
    }
    g_free(t);
  }
  fflush(stdout);
  g_free(seen);
  return 0;
}
