// The Studio section: the user's bots (build, back-test, go live, arm,
// share, pause, duplicate, delete), the community's shared tapes with their
// desks, and the gallery of share cards.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { SectionHeader } from '../../shell/art/section-header';
import type { SectionProps } from '../../shell/nav/section-stage';
import { ConfirmDialog } from '../../trading/desk-widgets';
import { useSsidVault } from '../../vault';
import { BacktestDialog, useBacktestRun } from './backtest-dialog';
import { describeStudioError, normalizeStudioBot, type Scorecard, type StudioBot } from './bot';
import { BotBuilder, useBotBuilder } from './builder';
import { StudioBotDesk } from './desk';
import { CardGallery } from './gallery';
import { goLiveGate } from './gate';
import { GlobalBotList, MyBotList, PublishDialog } from './lists';
import { disarmStudioBot, setStudioVaultAccount, studioHub, useArmedStudioBots } from './runner-page';
import { publishGate, useBotDesk, useGlobalBots, useStudioBots } from './section-hooks';
import './section.css';
import './studio.css';

type Tab = 'global' | 'mine' | 'cards';
type View = 'list' | 'create' | 'desk';

const TABS: [Tab, string][] = [
  ['global', 'Global'],
  ['mine', 'My bots'],
  ['cards', 'Cards'],
];

const via = (e: unknown, fallback: string) => describeStudioError(e, fallback);
const ownerOf = (card: unknown) => {
  const c = card && typeof card === 'object' ? (card as Record<string, unknown>) : {};
  const name = c.owner ?? c.ownerName;
  return typeof name === 'string' ? name : '';
};

export function StudioSection({ active = true }: Partial<SectionProps>) {
  const [tab, setTab] = useState<Tab>('mine');
  const [view, setView] = useState<View>('list');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [flash, setFlash] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [goingLive, setGoingLive] = useState(false);
  const [publishBusy, setPublishBusy] = useState(false);
  const [backtestOpen, setBacktestOpen] = useState(false);
  const [publishOpen, setPublishOpen] = useState(false);
  const [deleteCandidate, setDeleteCandidate] = useState<StudioBot | null>(null);

  const mine = useStudioBots(active);
  const global = useGlobalBots(active && tab === 'global');
  const armed = useArmedStudioBots();
  const builder = useBotBuilder(null);
  const selected = useMemo(() => mine.bots.find((b) => b.id === selectedId) ?? null, [mine.bots, selectedId]);
  const saveForRun = useCallback((b: StudioBot) => mine.save(b), [mine.save]); // eslint-disable-line react-hooks/exhaustive-deps
  const run = useBacktestRun(selected, { runBacktest: studioHub.runBacktest, save: saveForRun });
  // The own desk rests while a back-test runs.
  const desk = useBotDesk(
    tab === 'mine' && view === 'desk' ? selectedId : null,
    active && tab === 'mine' && view === 'desk' && !run.running,
  );

  // The runner places with the vault's chosen account.
  const vault = useSsidVault();
  const status = vault.status;
  const account = status && (status.hasDemo || status.hasReal) ? status.account : null;
  useEffect(() => setStudioVaultAccount(account), [account]);

  const anyBusy = mine.busyId !== null || saving;

  const openBuilder = (bot: StudioBot | null) => {
    builder.reset(bot, { fromStart: true });
    setSelectedId(bot?.id ?? null);
    setView('create');
  };
  const create = async () => {
    try {
      const bot = await mine.createBot('');
      setSelectedId(bot.id);
      builder.reset({ ...bot, cookStep: 0, cookComplete: false }, { fromStart: true });
      setView('create');
    } catch (e) {
      setFlash(via(e, 'Could not create bot'));
    }
  };
  const openDesk = (bot: StudioBot) => {
    setSelectedId(bot.id);
    setView('desk');
  };
  const openBacktest = (bot: StudioBot) => {
    setSelectedId(bot.id);
    run.setCard(bot.lastCheck);
    setView('desk');
    setBacktestOpen(true);
  };
  const backToList = () => {
    setView('list');
    setBacktestOpen(false);
  };

  const saveFromBuilder = async (finished: StudioBot, changed: boolean) => {
    const pausedNow = changed && finished.status === 'live';
    const toSave = pausedNow ? { ...finished, status: 'paused' as const } : finished;
    if (pausedNow) disarmStudioBot('own', finished.id);
    setSaving(true);
    try {
      const saved = await mine.save(toSave);
      setSelectedId(saved.id);
      builder.reset(saved, { fromStart: true });
      setView('desk');
      if (changed || !saved.lastCheck) {
        setBacktestOpen(true);
        setFlash(pausedNow ? 'Saved and paused. Backtest the changes, then go live again.' : null);
      } else setFlash('Saved.');
    } catch {
      setFlash('Save failed. Try again.');
    } finally {
      setSaving(false);
    }
  };

  const goLive = async () => {
    if (!selected) return;
    const card: Scorecard | null = run.card ?? selected.lastCheck;
    const withCard = { ...selected, lastCheck: card };
    const gate = goLiveGate(withCard);
    if (!gate.ok) {
      setFlash(gate.hard || 'Not ready');
      setBacktestOpen(true);
      return;
    }
    setGoingLive(true);
    try {
      await mine.setStatus(withCard, 'live');
      setFlash('Live. It keeps scanning even if you leave Studio.');
      setBacktestOpen(false);
      setView('desk');
    } catch (e) {
      setFlash(via(e, 'Could not go live'));
    } finally {
      setGoingLive(false);
    }
  };
  const pause = async () => {
    if (!selected) return;
    try {
      await mine.setStatus(selected, 'paused');
      disarmStudioBot('own', selected.id);
      setFlash('Paused. Autotrade for this bot is off.');
    } catch (e) {
      setFlash(via(e, 'Pause failed'));
    }
  };
  const publish = async () => {
    if (!selected) return;
    setPublishBusy(true);
    try {
      await global.publish(selected, desk.gate);
      await mine.refresh();
      setFlash('Tape shared on Global. Your setup stays private.');
      setPublishOpen(false);
    } catch (e) {
      setFlash(via(e, 'Publish failed'));
    } finally {
      setPublishBusy(false);
    }
  };
  const unpublish = async () => {
    if (!selected) return;
    try {
      await global.unpublish(selected.globalId || selected.id);
      await mine.refresh();
      setFlash('Removed from Global.');
    } catch (e) {
      setFlash(via(e, 'Unpublish failed'));
    }
  };
  const duplicate = async (bot: StudioBot) => {
    try {
      const copy = await mine.duplicate(bot);
      setFlash(`Made "${copy.name}". Tweak it, the original stays as it was.`);
    } catch (e) {
      setFlash(via(e, 'Could not duplicate the bot'));
    }
  };
  const confirmDelete = async () => {
    const bot = deleteCandidate;
    setDeleteCandidate(null);
    if (!bot) return;
    try {
      disarmStudioBot('own', bot.id);
      await mine.remove(bot.id);
      if (bot.id === selectedId) {
        setSelectedId(null);
        setView('list');
        setBacktestOpen(false);
      }
    } catch (e) {
      setFlash(via(e, 'Delete failed'));
    }
  };
  const saveSetting = async (patch: Partial<StudioBot>) => {
    if (!selected) return;
    try {
      await mine.save(normalizeStudioBot({ ...selected, ...patch }));
    } catch (e) {
      setFlash(via(e, 'Save failed'));
    }
  };

  const tabs = (
    <div className="studio-tabbar" role="tablist" aria-label="Studio">
      {TABS.map(([id, label]) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={tab === id}
          onClick={() => {
            setTab(id);
            if (id !== 'global') global.setOpenId(null);
          }}
        >
          {label}
        </button>
      ))}
    </div>
  );
  const onList = (tab === 'mine' && view === 'list') || (tab === 'global' && !global.openId) || tab === 'cards';
  const header =
    tab === 'mine' ? (
      <SectionHeader
        dim="Build it. Test it."
        bright="Put it live."
        lede="Make a bot from simple rules, backtest it on past candles, then let it trade."
        art="bars"
        seed={1}
        active={active}
        actions={
          <>
            {tabs}
            <button type="button" className="primary" disabled={anyBusy} onClick={() => void create()}>
              Create bot
            </button>
          </>
        }
      />
    ) : tab === 'global' ? (
      <SectionHeader
        dim="Bots other traders"
        bright="built and shared."
        lede="Open one to watch it live or follow it."
        art="bars"
        seed={5}
        active={active}
        actions={tabs}
      />
    ) : (
      <SectionHeader
        dim="Backtests other traders"
        bright="made and posted."
        lede="Run a backtest, press Share, and post your card here."
        art="bars"
        seed={1}
        active={active}
        actions={tabs}
      />
    );

  return (
    <div className="studio-section" data-tab={tab} data-view={view}>
      {onList ? header : <div className="studio-topbar">{tabs}</div>}
      {flash && (
        <p className="studio-flash" role="status">
          <span>{flash}</span>
          <button type="button" onClick={() => setFlash(null)}>
            Dismiss
          </button>
        </p>
      )}
      {tab === 'mine' && view === 'list' && (
        <MyBotList
          bots={mine.bots}
          loading={mine.loading}
          ready={mine.ready}
          error={mine.error}
          busyId={mine.busyId}
          liveCount={mine.liveCount}
          armed={armed}
          onCreate={() => void create()}
          onRetry={() => void mine.refresh()}
          onDesk={openDesk}
          onBacktest={openBacktest}
          onEdit={openBuilder}
          onDuplicate={(b) => void duplicate(b)}
          onDelete={setDeleteCandidate}
        />
      )}
      {tab === 'mine' && view === 'create' && (
        <BotBuilder
          builder={builder}
          saving={saving}
          onCancel={backToList}
          onSave={(bot, changed) => void saveFromBuilder(bot, changed)}
        />
      )}
      {tab === 'mine' && view === 'desk' && selected && (
        <StudioBotDesk
          key={`own:${selected.id}`}
          mode="own"
          bot={selected}
          signal={desk.signal}
          stats={desk.stats}
          history={desk.history}
          gate={desk.gate}
          loading={desk.loading}
          error={desk.error}
          busy={mine.busyId === selected.id}
          onBack={backToList}
          onEdit={() => openBuilder(selected)}
          onBacktest={() => openBacktest(selected)}
          onGoLive={() => void goLive()}
          onPause={() => void pause()}
          onPublish={() => setPublishOpen(true)}
          onUnpublish={() => void unpublish()}
          onChangePlan={() => openBuilder(selected)}
        />
      )}
      {tab === 'mine' && view === 'desk' && !selected && <p className="muted">Loading your bots…</p>}
      {tab === 'global' &&
        (global.openId ? (
          global.bot ? (
            <StudioBotDesk
              key={`global:${global.openId}`}
              mode="global"
              bot={global.bot}
              signal={global.signal}
              stats={global.stats}
              history={global.history}
              card={global.card ?? { id: global.openId }}
              ownerName={ownerOf(global.card)}
              loading={global.deskLoading}
              error={global.deskError}
              onBack={() => global.setOpenId(null)}
            />
          ) : (
            <div className="studio-desk">
              <button type="button" className="studio-back" onClick={() => global.setOpenId(null)}>
                ← Global bots
              </button>
              <p className="muted">{global.deskError ?? 'Pulling tape…'}</p>
            </div>
          )
        ) : (
          <GlobalBotList
            bots={global.bots}
            loading={global.loading}
            error={global.error}
            armed={armed}
            onRefresh={() => void global.refresh()}
            onOpen={global.setOpenId}
          />
        ))}
      {tab === 'cards' && <CardGallery />}
      <BacktestDialog
        open={backtestOpen && tab === 'mine'}
        bot={selected}
        card={run.card}
        trades={run.trades}
        completed={run.completed}
        running={run.running}
        progress={run.progress}
        stage={run.stage}
        error={run.error}
        gate={run.gate}
        goingLive={goingLive}
        onClose={() => setBacktestOpen(false)}
        onCancel={run.cancel}
        onWindow={(w) => void saveSetting({ checkWindow: w })}
        onPayout={(p) => void saveSetting({ checkPayout: p })}
        onRun={() => void run.run()}
        onGoLive={() => void goLive()}
      />
      <PublishDialog
        open={publishOpen}
        reasons={publishGate(selected, desk.gate).reasons}
        busy={publishBusy}
        onCancel={() => setPublishOpen(false)}
        onConfirm={() => void publish()}
      />
      <ConfirmDialog
        open={deleteCandidate !== null}
        title="Delete bot?"
        body={deleteCandidate ? `Delete ${deleteCandidate.name}? This cannot be undone.` : 'Delete this bot?'}
        confirmLabel="Delete"
        danger
        onConfirm={() => void confirmDelete()}
        onCancel={() => setDeleteCandidate(null)}
      />
    </div>
  );
}

export default StudioSection;
