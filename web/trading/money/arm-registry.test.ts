import { describe, expect, test } from 'vitest';
import { ArmRegistry, type BotNotice } from './arm-registry';

const T0 = Date.UTC(2026, 11, 17, 9, 0, 0);
const notice = (text: string): BotNotice => ({ at: T0, kind: 'skip', text });

/** A registry on a clock that moves when told, with what its listeners heard. */
function registry() {
  let now = T0;
  const reg = new ArmRegistry(() => now);
  const heard: string[] = [];
  reg.onArmChange(() => heard.push(`arm ${reg.armedBots().join(',')}`));
  reg.onBotNotice((bot, n) => heard.push(`${bot}: ${n?.text ?? '(cleared)'}`));
  return { reg, heard, tick: (ms: number) => void (now += ms) };
}

describe('which bots are armed, by whom, since when', () => {
  test('arming keeps the first arming time and takes the latest source; a disarm forgets it all', () => {
    const { reg, tick } = registry();
    expect([reg.anyArmed(), reg.isArmed('TANIS'), reg.armedAt('TANIS'), reg.armSource('TANIS')]).toEqual([
      false,
      false,
      undefined,
      undefined,
    ]);
    reg.setArmed('TANIS', true);
    tick(5_000);
    reg.setArmed('TANIS', true, 'treasury');
    expect([reg.anyArmed(), reg.isArmed('TANIS'), reg.armedAt('TANIS'), reg.armSource('TANIS')]).toEqual([
      true,
      true,
      T0,
      'treasury',
    ]);
    reg.setArmed('TANIS', false);
    tick(5_000);
    reg.setArmed('TANIS', true);
    expect([reg.armedAt('TANIS'), reg.armSource('TANIS')]).toEqual([T0 + 10_000, 'user']);
  });

  test('a disarm drops the bot’s signal, its place in flight, its notice, and every arm token it gave', () => {
    const { reg, heard } = registry();
    reg.setArmed('QOR', true);
    const token = reg.nextArmToken('QOR');
    expect(reg.isArmTokenCurrent('QOR', token)).toBe(true);
    expect(reg.isArmTokenCurrent('QOR', token - 1)).toBe(false);
    reg.setCurrentSignal('QOR', 'run-1');
    reg.setPlacing('QOR', true);
    reg.setBotNotice('QOR', notice('Placed'));
    expect([
      reg.isCurrentSignal('QOR', 'run-1'),
      reg.currentSignalOf('QOR'),
      reg.isPlacing('QOR'),
      reg.anyPlacing(),
    ]).toEqual([true, 'run-1', true, true]);
    expect(reg.isCurrentSignal('QOR', 'run-2')).toBe(false);
    reg.setArmed('QOR', false);
    expect([reg.currentSignalOf('QOR'), reg.isPlacing('QOR'), reg.anyPlacing(), reg.getBotNotice('QOR')]).toEqual([
      undefined,
      false,
      false,
      null,
    ]);
    reg.setArmed('QOR', true);
    expect(reg.isArmTokenCurrent('QOR', token)).toBe(false);
    expect(heard).toEqual(['arm QOR', 'QOR: Placed', 'QOR: (cleared)', 'arm ', 'arm QOR']);
  });

  test('a token is current only while its bot is armed and no later one was given', () => {
    const { reg } = registry();
    const t1 = reg.nextArmToken('VOREL');
    expect(reg.isArmTokenCurrent('VOREL', t1)).toBe(false);
    reg.setArmed('VOREL', true);
    expect(reg.isArmTokenCurrent('VOREL', t1)).toBe(true);
    const t2 = reg.nextArmToken('VOREL');
    expect([t2 > t1, reg.isArmTokenCurrent('VOREL', t1), reg.isArmTokenCurrent('VOREL', t2)]).toEqual([
      true,
      false,
      true,
    ]);
    expect(reg.isArmTokenCurrent('TANIS', 0)).toBe(false);
  });

  test('disarming all ends every bot’s tokens and notices; with none armed it still clears the notices', () => {
    const { reg, heard } = registry();
    reg.setBotNotice('VOREL', notice('Not linked'));
    reg.disarmAll();
    expect(heard).toEqual(['VOREL: Not linked', 'VOREL: (cleared)', 'arm ']);
    reg.setArmed('VOREL', true);
    reg.setArmed('TANIS', true);
    const tokens = [reg.nextArmToken('VOREL'), reg.nextArmToken('TANIS')];
    reg.setCurrentSignal('VOREL', 'run-1');
    reg.setPlacing('TANIS', true);
    reg.setBotNotice('TANIS', notice('Waiting'));
    reg.disarmAll();
    expect([reg.anyArmed(), reg.currentSignalOf('VOREL'), reg.anyPlacing(), reg.getBotNotice('TANIS')]).toEqual([
      false,
      undefined,
      false,
      null,
    ]);
    reg.setArmed('VOREL', true);
    reg.setArmed('TANIS', true);
    expect([reg.isArmTokenCurrent('VOREL', tokens[0]), reg.isArmTokenCurrent('TANIS', tokens[1])]).toEqual([
      false,
      false,
    ]);
    expect(reg.armedAt('VOREL')).toBe(T0);
  });

  test('Treasury’s disarm ends only the bots Treasury armed', () => {
    const { reg } = registry();
    reg.setArmed('VOREL', true, 'treasury');
    reg.setArmed('TANIS', true);
    reg.setArmed('QOR', true, 'treasury');
    reg.disarmTreasuryBots();
    expect(reg.armedBots()).toEqual(['TANIS']);
  });

  test('listeners: one that fails does not stop the others, and one that left hears nothing', () => {
    const { reg } = registry();
    const heard: string[] = [];
    reg.onArmChange(() => {
      throw new Error('broken');
    });
    const leave = reg.onArmChange(() => heard.push('arm'));
    reg.onBotNotice(() => {
      throw new Error('broken');
    });
    const leaveNotices = reg.onBotNotice((bot) => heard.push(`notice ${bot}`));
    reg.setArmed('QOR', true);
    reg.setBotNotice('QOR', notice('x'));
    leave();
    leaveNotices();
    reg.setArmed('QOR', false);
    reg.setBotNotice('QOR', notice('y'));
    expect(heard).toEqual(['arm', 'notice QOR']);
  });

  test('clearing a notice that is not there tells no one', () => {
    const { reg, heard } = registry();
    reg.clearBotNotice('QOR');
    reg.setBotNotice('QOR', notice('a'));
    reg.setBotNotice('TANIS', notice('b'));
    reg.clearAllBotNotices();
    expect(heard).toEqual(['QOR: a', 'TANIS: b', 'QOR: (cleared)', 'TANIS: (cleared)']);
    expect(reg.getBotNotice('QOR')).toBeNull();
  });

  test('a signal and a place in flight can be cleared without a disarm', () => {
    const { reg } = registry();
    reg.setCurrentSignal('QOR', 'run-3');
    reg.clearCurrentSignal('QOR');
    reg.setPlacing('QOR', true);
    reg.setPlacing('QOR', false);
    expect([reg.currentSignalOf('QOR'), reg.isPlacing('QOR'), reg.anyPlacing()]).toEqual([undefined, false, false]);
  });
});
