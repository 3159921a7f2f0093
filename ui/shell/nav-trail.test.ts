import { NavTrail } from './nav-trail';

const deep = () => NavTrail.start().push('Player Data', 'player-data').push('Steve', 'player');

describe('NavTrail', () => {
  it('starts at Main and reads back through every accessor', () => {
    const start = NavTrail.start();
    expect(start.items()).toEqual([{ label: 'Main', view: 'main' }]);
    expect(start.canGoBack()).toBe(false);

    const trail = deep();
    expect(trail.current()).toEqual({ label: 'Steve', view: 'player' });
    expect(trail.labels()).toEqual(['Main', 'Player Data', 'Steve']);
    expect(trail.path()).toBe('Main / Player Data / Steve');
    expect(trail.canGoBack()).toBe(true);
  });

  it('never changes a trail in place', () => {
    const start = NavTrail.start();
    const pushed = start.push('Map', 'map');
    const cut = pushed.goTo(0);
    expect(start.path()).toBe('Main');
    expect(pushed.path()).toBe('Main / Map');
    expect(cut).not.toBe(pushed);
    expect(cut.path()).toBe('Main');
    expect(() => (pushed.items() as unknown[]).push({})).toThrow();
  });

  it('ignores a push of the current crumb but not of a crumb that differs in label or view', () => {
    const trail = NavTrail.start().push('Map', 'map');
    expect(trail.push('Map', 'map')).toBe(trail);
    expect(trail.push('Map', 'online').labels()).toEqual(['Main', 'Map', 'Map']);
    expect(trail.push('Online Now', 'map').labels()).toEqual(['Main', 'Map', 'Online Now']);
    // Main pushed on Main is the same crumb too.
    expect(NavTrail.start().push('Main', 'main').items()).toHaveLength(1);
  });

  it.each([
    [0, 'Main'],
    [1, 'Main / Player Data'],
    [2, 'Main / Player Data / Steve'],
  ])('goTo(%s) keeps the crumbs up to it', (index, path) => {
    expect(deep().goTo(index).path()).toBe(path);
  });

  it.each([-1, 3, 1.5, Number.NaN, Number.POSITIVE_INFINITY])('goTo(%s) leaves the trail as it is', (index) => {
    const trail = deep();
    expect(trail.goTo(index)).toBe(trail);
  });

  it('goes home to a fresh start trail', () => {
    expect(deep().home().items()).toEqual(NavTrail.start().items());
  });
});
