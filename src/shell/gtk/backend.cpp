// The GTK 3 backend: toolkit start-up, the main window, the host that posts to the main loop; and
// Builder::run over it.
#include <memory>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <filesystem>
#include <vector>

#include "shell/backend.hpp"
#include "shell/gtk/web_view.hpp"

namespace orvane::shell {
namespace {

// What the host reaches on the main thread; empty once the window is gone.
struct MainWindow {
  std::string label;
  GtkWindow* window = nullptr;
  std::unique_ptr<gtk::MainWebView> view;
  bool stop_requested = false;
};

class GtkHost : public Host {
 public:
  explicit GtkHost(std::shared_ptr<MainWindow> main) : main_(std::move(main)) {}

  void post(std::function<void()> task) override { gtk::post_to_main(std::move(task)); }

  bool emit(const std::string& event, const std::string& payload_json) override {
    if (main_->window == nullptr) return false;
    main_->view->emit(event, payload_json);
    return true;
  }

  // With a later launch's token, a compositor that honours XDG activation (or a window manager
  // that follows startup notification) gives the focus it may refuse a window that only asks.
  bool focus(std::string_view label, std::string_view activation_token) override {
    if (main_->window == nullptr || label != main_->label) return false;
    if (!activation_token.empty()) {
      const std::string token(activation_token);
      g_log("orvane", G_LOG_LEVEL_DEBUG, "presenting the window with activation token %s",
            token.c_str());
      gtk_window_set_startup_id(main_->window, token.c_str());
    }
    gtk_window_present(main_->window);
    return true;
  }

 private:
  std::shared_ptr<MainWindow> main_;
};

class GtkBackend : public Backend {
 public:
  ~GtkBackend() override {
    for (guint source : signal_sources_) g_source_remove(source);
    if (main_->window != nullptr) gtk_widget_destroy(GTK_WIDGET(main_->window));
    main_->view.reset();
  }

  std::expected<std::shared_ptr<Host>, std::string> start(const Context& context) override {
    // Read by the engine when it starts, in this process and in the web processes it launches,
    // so set while this process is still single-threaded. A developer's own values win.
    // A few kilobytes of script run too little for the JIT to pay for its memory.
    g_setenv("JSC_useJIT", "0", FALSE);
    // The engine's memory pressure monitor polls the system every second or so for the life of
    // the process; a page this small has nothing worth releasing under pressure.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    // The web view paints on the CPU (see web_view.cpp), so nothing on screen uses OpenGL or the
    // engine's DMA-BUF renderer. Without these, GTK sets up OpenGL to choose the window's visual
    // and the engine probes the GPU's buffer formats: about 50 ms of start-up.
    g_setenv("GDK_GL", "disable", FALSE);
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_set_prgname(context.identifier.c_str());
    // Wayland names the window by its class: keep it the identifier the desktop entry names.
    gdk_set_program_class(context.identifier.c_str());
    g_set_application_name(context.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
      return std::unexpected("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
    }
    name_application_accessible();
    // A termination request (kill, a logout, Ctrl+C) ends the application like closing the
    // window, so that everything is stopped in order.
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
      signal_sources_.push_back(g_unix_signal_add(signal, on_stop_signal, main_.get()));
    return std::make_shared<GtkHost>(main_);
  }

  std::expected<void, std::string> create_window(const Context& context, const App&,
                                                 Dispatcher& dispatcher) override {
    const WindowConfig& config = context.window;
    if (config.width <= 0 || config.height <= 0) {
      return std::unexpected("window " + config.label + " has no size");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (window == nullptr) return std::unexpected("cannot create window " + config.label);
    main_->label = config.label;
    main_->window = GTK_WINDOW(window);
    main_->view = std::make_unique<gtk::MainWebView>(context, dispatcher, main_->window);

    gtk_window_set_title(main_->window, config.title.c_str());
    gtk_window_set_decorated(main_->window, config.decorations);
    GtkWidget* view = main_->view->widget();
    if (config.resizable) {
      gtk_window_set_default_size(main_->window, config.width, config.height);
    } else {
      // A fixed window is exactly as large as its content asks; GTK then also tells the window
      // manager that the minimum and maximum size are this one.
      gtk_widget_set_size_request(view, config.width, config.height);
      gtk_window_set_resizable(main_->window, FALSE);
    }
    if (config.centered) gtk_window_set_position(main_->window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), main_.get());

    main_->view->load_start_page();
    gtk_widget_show_all(window);
    // Task bars want the icon once the window is up; loading it is not worth holding the first
    // view for, so it comes while the web process starts.
    g_idle_add_full(G_PRIORITY_LOW, set_window_icon, new std::weak_ptr<MainWindow>(main_),
                    [](gpointer p) { delete static_cast<std::weak_ptr<MainWindow>*>(p); });
    return {};
  }

  std::expected<void, std::string> run_loop() override {
    if (main_->window != nullptr && !main_->stop_requested) gtk_main();
    return {};
  }

 private:
  // Screen readers announce the application by the name of the accessibility tree's root, which
  // GTK answers with the program name: the identifier, kept for the window class and the desktop
  // entry. GTK's root ignores a name set on it, so its class answers the application name.
  static void name_application_accessible() {
    AtkObject* root = atk_get_root();
    if (root == nullptr) return;
    ATK_OBJECT_GET_CLASS(root)->get_name = [](AtkObject*) -> const gchar* {
      return g_get_application_name();
    };
  }

  static gboolean on_stop_signal(gpointer data) {
    auto* main = static_cast<MainWindow*>(data);
    main->stop_requested = true;
    if (main->window != nullptr) {
      gtk_widget_destroy(GTK_WIDGET(main->window));  // as a close does: on_destroy quits
    } else if (gtk_main_level() > 0) {
      gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
  }

  // A few sizes for task bars and window switchers. By its name alone GTK would load every size
  // the theme has, up to 512 px, and send them all to the display: a tenth of a second.
  static gboolean set_window_icon(gpointer data) {
    auto main = static_cast<std::weak_ptr<MainWindow>*>(data)->lock();
    if (!main || main->window == nullptr) return G_SOURCE_REMOVE;
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    // Installed, the icon comes from the hicolor theme; run from the build tree, from the icons
    // rendered beside the executable, searched after the installed ones.
    std::error_code ec;
    auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "icons";
    if (!ec) gtk_icon_theme_append_search_path(theme, beside.c_str());
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128}) {
      // The icon is named by the identifier, which start() made the program's name.
      GdkPixbuf* icon = gtk_icon_theme_load_icon(theme, g_get_prgname(), size,
                                                 GTK_ICON_LOOKUP_FORCE_SIZE, nullptr);
      if (icon != nullptr) icons = g_list_append(icons, icon);
    }
    gtk_window_set_icon_list(main->window, icons);
    g_list_free_full(icons, g_object_unref);
    return G_SOURCE_REMOVE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    static_cast<MainWindow*>(data)->window = nullptr;
    gtk_main_quit();
  }

  std::shared_ptr<MainWindow> main_ = std::make_shared<MainWindow>();
  std::vector<guint> signal_sources_;
};

}  // namespace

std::expected<int, std::string> Builder::run(const Context& context) {
  GtkBackend backend;
  return run(context, backend);
}

}  // namespace orvane::shell
