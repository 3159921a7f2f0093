import { SessionError } from '../../session/session-error';
import { failureMessage } from './failure';
import { isValidNickname } from './nickname';
import { worldDimension, worldLabel } from './worlds';

describe('isValidNickname', () => {
  it.each([
    ['Steve', true],
    ['abc', true],
    ['ab', false],
    ['a_very_long_name1', false],
    ['sixteen_chars_ok', true],
    ['Dinnerbone_42', true],
    ['with space', false],
    ['bad-dash', false],
    ['Ünïcode', false],
    ['', false],
  ])('%j is %s', (text, valid) => {
    expect(isValidNickname(text)).toBe(valid);
  });
});

describe('world table', () => {
  it.each([
    ['world', 'Overworld', 'minecraft:overworld'],
    ['world_nether', 'Nether', 'minecraft:the_nether'],
    ['world_the_end', 'The End', 'minecraft:the_end'],
    ['resource', 'resource', undefined],
  ])('%s reads as %s', (name, label, dimension) => {
    expect(worldLabel(name)).toBe(label);
    expect(worldDimension(name)).toBe(dimension);
  });
});

describe('failureMessage', () => {
  it("shows the session's sentence and hides anything else behind the generic one", () => {
    expect(failureMessage(new SessionError('Cannot reach the server.', 'network'))).toBe('Cannot reach the server.');
    expect(failureMessage(new TypeError('x is undefined'))).toBe('Something went wrong. Try again.');
  });
});
