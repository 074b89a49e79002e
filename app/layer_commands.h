// The main window's commands whose work lives in the layers below it
// (database file commands, grid appearance, clipboard, printing, data
// exchange, the Command Builder): each handler checks the active database
// as its command requires and hands over.
#ifndef TULMORA_APP_LAYER_COMMANDS_H
#define TULMORA_APP_LAYER_COMMANDS_H

class wxFrame;

// Binds those commands on the main window.
void BindLayerCommands(wxFrame* frame);

#endif  // TULMORA_APP_LAYER_COMMANDS_H
