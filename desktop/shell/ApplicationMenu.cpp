// The application menu: its actions on the application, the menu bar and the About dialog.
#include "halvio/shell/ApplicationMenu.h"

namespace halvio {

namespace {

// Builds the menu bar from GMenu models whose items name actions on the GtkApplication, so
// choosing an item activates an action and its handler calls a hook or opens the About dialog.
// install() registers the actions and the menu, and the destructor takes the actions away again.
// The website choice goes out through a hook and comes back through showChosenWebsite(), which
// moves the radio mark.
std::string displayName(const BundleSettings &bundle)
{
    return bundle.displayName.value_or("Halvio Desktop");
}

} // namespace

// Only stores its arguments; nothing is registered until install(). The quit and chooseWebsite
// hooks are called without a check, so they must be set, while aboutParent may be empty.
ApplicationMenu::ApplicationMenu(GtkApplication *application, BundleSettings bundle, Hooks hooks)
    : application_(application)
    , bundle_(std::move(bundle))
    , hooks_(std::move(hooks))
{
}

// The application must still be alive here, because its action map is searched.
ApplicationMenu::~ApplicationMenu()
{
    // The handlers carry this object as a plain pointer, so they go before anything else is torn
    // down.
    connections_.disconnectAll();
    for (GSimpleAction *action : actions_) {
        const char *name = g_action_get_name(G_ACTION(action));
        // An action added later under the same name replaces the earlier one in the map, so only
        // an entry that is still this object's own is removed.
        if (g_action_map_lookup_action(G_ACTION_MAP(application_), name) == G_ACTION(action))
            g_action_map_remove_action(G_ACTION_MAP(application_), name);
        g_object_unref(action);
    }
}

// Takes over the caller's creation reference, which the destructor releases; the map holds one of
// its own. The returned pointer adds no reference.
GSimpleAction *ApplicationMenu::addAction(GSimpleAction *action, GCallback activate)
{
    connections_.connect(action, "activate", activate, this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    actions_.push_back(action);
    return action;
}

void ApplicationMenu::install(const WebsiteCatalog *websites, const std::string &chosenHost)
{
    addAction(g_simple_action_new("about", nullptr), G_CALLBACK(+[](GSimpleAction *, GVariant *, gpointer self) {
                  static_cast<ApplicationMenu *>(self)->showAbout();
              }));
    addAction(g_simple_action_new("quit", nullptr), G_CALLBACK(+[](GSimpleAction *, GVariant *, gpointer self) {
                  static_cast<ApplicationMenu *>(self)->hooks_.quit();
              }));
    const char *quitAccels[] = {"<Control>q", nullptr};
    gtk_application_set_accels_for_action(application_, "app.quit", quitAccels);

    GMenu *menuBar = g_menu_new();
    GMenu *applicationMenu = g_menu_new();
    GMenu *aboutSection = g_menu_new();
    g_menu_append(aboutSection, "About Halvio Desktop", "app.about");
    GMenu *quitSection = g_menu_new();
    g_menu_append(quitSection, "Quit Halvio Desktop", "app.quit");
    g_menu_append_section(applicationMenu, nullptr, G_MENU_MODEL(aboutSection));
    g_menu_append_section(applicationMenu, nullptr, G_MENU_MODEL(quitSection));
    // Each menu keeps its own references to the models appended to it, so the local ones can be
    // dropped right after.
    g_menu_append_submenu(menuBar, displayName(bundle_).c_str(), G_MENU_MODEL(applicationMenu));
    g_object_unref(aboutSection);
    g_object_unref(quitSection);
    g_object_unref(applicationMenu);

    if (websites) {
        // One radio group: the action's state is the host whose item is on.
        websiteAction_ = addAction(
            g_simple_action_new_stateful("select-website", G_VARIANT_TYPE_STRING,
                                         g_variant_new_string(chosenHost.c_str())),
            G_CALLBACK(+[](GSimpleAction *, GVariant *host, gpointer self) {
                // With a handler on "activate", GSimpleAction does not change its state by itself,
                // so the mark stays put until showChosenWebsite() is called.
                static_cast<ApplicationMenu *>(self)->hooks_.chooseWebsite(g_variant_get_string(host, nullptr));
            }));

        GMenu *websiteMenu = g_menu_new();
        for (const WebsiteCatalog::Site &site : websites->sites()) {
            GMenuItem *item = g_menu_item_new(site.menuTitle.c_str(), nullptr);
            // The host is passed as a separate target value, so it needs no quoting inside an
            // action string. GTK marks the item whose target equals the action's state.
            g_menu_item_set_action_and_target_value(item, "app.select-website",
                                                    g_variant_new_string(site.host.c_str()));
            g_menu_append_item(websiteMenu, item);
            g_object_unref(item);
        }
        g_menu_append_submenu(menuBar, "Website", G_MENU_MODEL(websiteMenu));
        g_object_unref(websiteMenu);
    }

    // GTK accepts a menu bar only once the application is registered, so install() belongs in
    // startup or later.
    gtk_application_set_menubar(application_, G_MENU_MODEL(menuBar));
    g_object_unref(menuBar);
}

void ApplicationMenu::showChosenWebsite(const std::string &host)
{
    // Null when install() was given no catalog. Setting the state directly emits no "activate", so
    // chooseWebsite is not called back.
    if (websiteAction_)
        g_simple_action_set_state(websiteAction_, g_variant_new_string(host.c_str()));
}

void ApplicationMenu::showAbout() const
{
    const std::string name = displayName(bundle_);
    // Version 1.2 with build 34 reads "1.2 (34)"; without a build number the brackets are left out
    // too.
    const std::string version =
        bundle_.shortVersion.value_or("") + (bundle_.buildNumber ? " (" + *bundle_.buildNumber + ")" : "");
    gtk_show_about_dialog(hooks_.aboutParent ? hooks_.aboutParent() : nullptr, "program-name", name.c_str(),
                          "version", version.c_str(), "title", ("About " + name).c_str(), nullptr);
}

} // namespace halvio
