import { shortcutFor, toolKeys, type KeyPress, type ShortcutContext } from './shortcuts';
import { TOOL_IDS } from './tools';

const ALL: ShortcutContext = { tools: TOOL_IDS, typing: false, dialog: false, canGoBack: true };
// A moderator: Online Now, Player Data and Player Pass Reset only.
const MODERATOR: ShortcutContext = { ...ALL, tools: ['online', 'player-data', 'pass-reset'] };
const NO_SEARCH: ShortcutContext = { ...ALL, tools: ['online', 'map'] };

function key(key: string, code: string, mods: Partial<KeyPress> = {}): KeyPress {
  return { key, code, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods };
}
const ctrl = (k: string, code: string) => key(k, code, { ctrlKey: true });
const alt = (k: string, code: string) => key(k, code, { altKey: true });

describe('shortcutFor', () => {
  it.each<[string, KeyPress, ShortcutContext, ReturnType<typeof shortcutFor>]>([
    ['Ctrl+R refreshes', ctrl('r', 'KeyR'), ALL, { kind: 'refresh' }],
    ['Ctrl+Shift+R too', key('R', 'KeyR', { ctrlKey: true, shiftKey: true }), ALL, { kind: 'refresh' }],
    ['Ctrl+R on another layout', ctrl('к', 'KeyR'), ALL, { kind: 'refresh' }],
    ['F5 refreshes', key('F5', 'F5'), ALL, { kind: 'refresh' }],
    ['Ctrl+F5 too', key('F5', 'F5', { ctrlKey: true }), ALL, { kind: 'refresh' }],
    [
      'Refresh works while typing: it keeps what is typed',
      key('F5', 'F5'),
      { ...ALL, typing: true },
      { kind: 'refresh' },
    ],
    ['under a dialog a reload is only blocked', ctrl('r', 'KeyR'), { ...ALL, dialog: true }, { kind: 'block' }],
    ['Alt+F5 is no reload', key('F5', 'F5', { altKey: true }), ALL, undefined],

    ['Alt+1 opens Online Now', alt('1', 'Digit1'), ALL, { kind: 'open', tool: 'online' }],
    ['Alt+6 opens Reset Progress', alt('6', 'Digit6'), ALL, { kind: 'open', tool: 'reset-progress' }],
    ['Alt+5 from the number pad', alt('5', 'Numpad5'), ALL, { kind: 'open', tool: 'pass-reset' }],
    ['Alt+1 on a layout that shifts digits', alt('&', 'Digit1'), ALL, { kind: 'open', tool: 'online' }],
    [
      'Alt+2 in a field, typing no text',
      alt('2', 'Digit2'),
      { ...ALL, typing: true },
      { kind: 'open', tool: 'player-data' },
    ],
    ['Alt+5 keeps its tool for a moderator', alt('5', 'Digit5'), MODERATOR, { kind: 'open', tool: 'pass-reset' }],
    ['Alt+6 does nothing for a rank without Reset Progress', alt('6', 'Digit6'), MODERATOR, undefined],
    ['Alt+3 does nothing for a rank without the Map', alt('3', 'Digit3'), MODERATOR, undefined],
    ['Alt+7 is no tool', alt('7', 'Digit7'), ALL, undefined],
    ['AltGr+1 (Ctrl+Alt) types a character', key('¹', 'Digit1', { ctrlKey: true, altKey: true }), ALL, undefined],
    ['Alt+Shift+1 is left alone', key('!', 'Digit1', { altKey: true, shiftKey: true }), ALL, undefined],
    ['a bare 1 is for the screen reader', key('1', 'Digit1'), ALL, undefined],

    ['Ctrl+K jumps to the player search', ctrl('k', 'KeyK'), ALL, { kind: 'search' }],
    ['Ctrl+K in a field too', ctrl('k', 'KeyK'), { ...ALL, typing: true }, { kind: 'search' }],
    ['"/" jumps to the player search', key('/', 'Slash'), ALL, { kind: 'search' }],
    ['"/" in a field is typed', key('/', 'Slash'), { ...ALL, typing: true }, undefined],
    ['no search without Player Data', ctrl('k', 'KeyK'), NO_SEARCH, undefined],
    ['nor "/"', key('/', 'Slash'), NO_SEARCH, undefined],

    ['Escape steps back', key('Escape', 'Escape'), ALL, { kind: 'back' }],
    ['Escape on Main does nothing', key('Escape', 'Escape'), { ...ALL, canGoBack: false }, undefined],
    ["Escape in a field is the field's", key('Escape', 'Escape'), { ...ALL, typing: true }, undefined],
    ["Escape under a dialog is the dialog's", key('Escape', 'Escape'), { ...ALL, dialog: true }, undefined],

    ['"?" shows the list', key('?', 'Slash', { shiftKey: true }), ALL, { kind: 'help' }],
    ['"?" in a field is typed', key('?', 'Slash', { shiftKey: true }), { ...ALL, typing: true }, undefined],
    ['"?" under a dialog does nothing', key('?', 'Slash', { shiftKey: true }), { ...ALL, dialog: true }, undefined],
    ['Alt+1 under a dialog does nothing', alt('1', 'Digit1'), { ...ALL, dialog: true }, undefined],
    ["keys with the Windows key are the system's", key('k', 'KeyK', { metaKey: true, ctrlKey: true }), ALL, undefined],
    ['a key while an input method composes', { ...key('/', 'Slash'), isComposing: true }, ALL, undefined],
    ['a plain letter', key('k', 'KeyK'), ALL, undefined],
  ])('%s', (_, press, context, action) => {
    expect(shortcutFor(press, context)).toEqual(action);
  });
});

describe('toolKeys', () => {
  it('numbers the tools in catalogue order', () => {
    expect(TOOL_IDS.map(toolKeys)).toEqual(['Alt+1', 'Alt+2', 'Alt+3', 'Alt+4', 'Alt+5', 'Alt+6']);
  });
});
