#pragma once

/** What a user asks of one product from its tile: an item of the tile's menu or its main
    button. The menu items' values are their menu item ids (a popup menu's ids are never 0). */
enum class ProductAction
{
    // The tile's menu
    reinstall = 1,
    advancedInstall = 2,
    deleteDownload = 3,
    viewReleaseNotes = 4,
    uninstall = 5,
    download = 6,
    locateContent = 7,
    contentLocation = 8,

    // The tile's main button
    install,
    cancel,
    resolveMissingContent,
    getDemo,
    openProductPage
};
