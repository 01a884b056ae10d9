import { describe, expect, test } from 'vitest';
import {
  accountLabel,
  activeBalanceLabel,
  createSsidVaultClient,
  emptyVaultStatus,
  formatMoney,
  type VaultStatus,
} from './ssid-vault-client';

// A scripted native side: status reads answer at once; every balance probe
// waits until the test settles it. Each answer is tagged in `balanceError`
// ("probe1", "probe2", … or "read") so a table can say which one a caller got.
function fakeVault() {
  let clock = 0;
  let account: string | null = 'demo';
  const probes: (string | null)[] = [];
  const pending: (() => void)[] = [];
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    const status = (tag: string): Partial<VaultStatus> => ({
      hasDemo: true,
      hasReal: true,
      account,
      balanceError: tag,
    });
    switch (cmd) {
      case 'ssid_status':
        return status('read') as T;
      case 'ssid_refresh_balance': {
        probes.push(args.account as string | null);
        const tag = `probe${probes.length}`;
        const askedFor = (args.account as string | null) ?? account;
        return new Promise<T>((resolve) => pending.push(() => resolve({ ...status(tag), account: askedFor } as T)));
      }
      case 'ssid_set_account':
        account = args.account as string;
        return null as T;
      case 'ssid_clear':
      case 'ssid_save':
        return { ok: true, account: args.account, masked: '…', currency: null, error: null } as T;
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  };
  const client = createSsidVaultClient({ invoke, now: () => clock });
  const settle = async () => {
    while (pending.length) pending.shift()!();
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return {
    client,
    probes,
    settle,
    advance: (ms: number) => (clock += ms),
  };
}

type Step = ['refresh', string | null, boolean?] | ['wait', number] | ['settle'] | ['save' | 'clear' | 'pick', string];

const cases: { name: string; steps: Step[]; probes: (string | null)[]; answers: string[] }[] = [
  {
    name: 'two refreshes for demo within 45 s make one probe',
    steps: [['refresh', 'demo'], ['settle'], ['wait', 44_999], ['refresh', 'demo']],
    probes: ['demo'],
    answers: ['probe1', 'probe1'],
  },
  {
    name: 'the cache ends at 45 s',
    steps: [['refresh', 'demo'], ['settle'], ['wait', 45_000], ['refresh', 'demo']],
    probes: ['demo', 'demo'],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'no account is a cache value of its own',
    steps: [['refresh', 'demo'], ['settle'], ['refresh', null]],
    probes: ['demo', null],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'a forced refresh reaches the native side despite the cache',
    steps: [['refresh', 'demo'], ['settle'], ['refresh', 'demo', true]],
    probes: ['demo', 'demo'],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'a forced refresh shares one in flight for the same account',
    steps: [
      ['refresh', 'demo'],
      ['refresh', 'demo', true],
    ],
    probes: ['demo'],
    answers: ['probe1', 'probe1'],
  },
  {
    name: 'a refresh in flight is not shared with another account',
    steps: [
      ['refresh', 'demo'],
      ['refresh', 'real'],
    ],
    probes: ['demo', 'real'],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'a cleared slot does not come back from the cache',
    steps: [['refresh', 'demo'], ['settle'], ['clear', 'demo'], ['refresh', 'demo']],
    probes: ['demo', 'demo'],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'a save drops the cache',
    steps: [['refresh', 'demo'], ['settle'], ['save', 'demo'], ['refresh', 'demo']],
    probes: ['demo', 'demo'],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'a pick drops the cache of the default account',
    steps: [['refresh', null], ['settle'], ['pick', 'real'], ['refresh', null]],
    probes: [null, null],
    answers: ['probe1', 'probe2'],
  },
  {
    name: 'after a switch, a forced real refresh does not get the demo status read before it',
    steps: [
      ['refresh', null],
      ['pick', 'real'],
      ['refresh', null, true],
      ['refresh', 'real', true],
    ],
    probes: [null, null, 'real'],
    // The old probe's caller gets a fresh read instead of its stale answer.
    answers: ['read', 'probe2', 'probe3'],
  },
  {
    name: 'a probe that was in flight across a clear is neither cached nor answered',
    steps: [['refresh', 'demo'], ['clear', 'demo'], ['settle'], ['refresh', 'demo']],
    probes: ['demo', 'demo'],
    answers: ['read', 'probe2'],
  },
];

describe('balance cache and the refresh in flight', () => {
  test.each(cases)('$name', async ({ steps, probes, answers }) => {
    const vault = fakeVault();
    const results: Promise<VaultStatus>[] = [];
    for (const step of steps) {
      switch (step[0]) {
        case 'refresh':
          results.push(vault.client.refreshBalance(step[1], step[2] ?? false));
          break;
        case 'wait':
          vault.advance(step[1]);
          break;
        case 'settle':
          await vault.settle();
          break;
        case 'save':
          await vault.client.saveSsid(step[1], ' 42["auth",{}] ');
          break;
        case 'clear':
          await vault.client.clearSsid(step[1]);
          break;
        case 'pick':
          await vault.client.setActiveAccount(step[1]);
          break;
      }
    }
    await vault.settle();
    expect(vault.probes).toEqual(probes);
    expect((await Promise.all(results)).map((s) => s.balanceError)).toEqual(answers);
  });
});

describe('vault client failures', () => {
  test('a failed read answers the last status, or the empty one', async () => {
    let fail = false;
    const client = createSsidVaultClient({
      invoke: async <T>(cmd: string) => {
        if (fail) throw 'vault folder unavailable';
        if (cmd === 'ssid_refresh_balance') throw 'No demo SSID saved';
        return { hasDemo: true, account: 'demo', demoBalance: 5 } as T;
      },
      now: () => 0,
    });
    fail = true;
    expect(await client.readStatus()).toEqual(emptyVaultStatus);
    fail = false;
    const read = await client.readStatus();
    // Keys the native side left out read as null.
    expect(read).toEqual({ ...emptyVaultStatus, hasDemo: true, account: 'demo', demoBalance: 5 });
    // A failed probe falls back to a plain read.
    expect(await client.refreshBalance('demo')).toEqual(read);
    fail = true;
    expect(await client.readStatus()).toEqual(read);
    expect(await client.refreshBalance('demo', true)).toEqual(read);
  });

  test('save sends the trimmed text, and command failures reach the caller', async () => {
    const sent: unknown[] = [];
    const client = createSsidVaultClient({
      invoke: async <T>(cmd: string, args?: Record<string, unknown>) => {
        sent.push([cmd, args]);
        if (cmd === 'ssid_set_account') throw 'No real SSID saved';
        return { ok: false, account: 'demo', masked: '', currency: null, error: 'x' } as T;
      },
      now: () => 0,
    });
    await client.saveSsid('demo', '  42["auth",{}]\n');
    await expect(client.setActiveAccount('real')).rejects.toBe('No real SSID saved');
    expect(sent).toEqual([
      ['ssid_save', { botId: 'bot1', account: 'demo', ssid: '42["auth",{}]' }],
      ['ssid_set_account', { botId: 'bot1', account: 'real' }],
    ]);
  });
});

describe('labels', () => {
  test.each([
    ['real', 'Real'],
    ['REAL', 'Real'],
    ['Demo', 'Demo'],
    ['Paper', 'paper'],
    ['', '—'],
    [null, '—'],
  ])('accountLabel(%j) is %j', (account, label) => {
    expect(accountLabel(account)).toBe(label);
  });

  test.each([
    [12.5, 'usdt', '$12.50'],
    [12.5, null, '$12.50'],
    [1000, 'usd', '$1,000.00'],
    [1234.567, 'eur', '€1,234.57'],
    [0, 'USD', '$0.00'],
    [-1, 'USD', null],
    [Number.NaN, 'USD', null],
    [Number.POSITIVE_INFINITY, 'USD', null],
    [null, 'USD', null],
  ])('formatMoney(%j, %j)', (amount, currency, text) => {
    expect(formatMoney(amount, currency)).toBe(text);
  });

  test('activeBalanceLabel follows the active account', () => {
    const status = { ...emptyVaultStatus, demoBalance: 10, realBalance: 20, realCurrency: 'EUR' };
    expect(activeBalanceLabel(status)).toBeNull();
    expect(activeBalanceLabel({ ...status, account: 'demo' })).toBe(formatMoney(10, null));
    expect(activeBalanceLabel({ ...status, account: 'real' })).toBe(formatMoney(20, 'EUR'));
    expect(activeBalanceLabel({ ...status, account: 'real', realBalance: -3 })).toBeNull();
  });
});
