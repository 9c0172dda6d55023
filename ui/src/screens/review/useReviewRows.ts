import { useCallback, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { desktopCommands } from '../../desktop/desktopCommands';
import { useMounted } from '../../util/useMounted';
import {
  counters,
  pageCount,
  pageRows,
  pairRowsInSlices,
  SearchIndex,
  VisibleRows,
  type ReviewRow,
  type ReviewTab,
} from './reviewModel';

export const LOAD_FAILED = 'Failed to load emails';

export interface ReviewRows {
  loading: boolean;
  loadError: string | null;
  // Every row with the user's selection and edits, whatever the search, tab and page.
  rows: ReviewRow[];
  count: ReturnType<typeof counters>;
  search: string;
  tab: ReviewTab;
  page: number;
  pages: number;
  // The current page of the rows the search and tab keep.
  shown: ReviewRow[];
  // A new search or tab starts again at the first page.
  setSearch(text: string): void;
  setTab(tab: ReviewTab): void;
  setPage(page: number): void;
  toggleIncluded(id: string): void;
  edit(id: string, change: Partial<ReviewRow>): void;
  selectWork(): void;
  selectAll(included: boolean): void;
}

// The review's rows: loaded once per showing from the desktop's deduplicated e-mails paired with
// their classifications, then searched, filtered by tab and paged. The pairing of thousands of
// rows runs in slices between frames and input while the screen shows it is loading, filtering
// runs after the keystroke or click has painted, and the search index warms in slices until the
// screen goes.
export function useReviewRows(buildComplete: boolean): ReviewRows {
  const [rows, setRows] = useState<ReviewRow[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [search, setSearchText] = useState('');
  const [tab, setTabValue] = useState<ReviewTab>('all');
  const [page, setPage] = useState(0);
  const mounted = useMounted();
  const loadStarted = useRef(false);
  const [searchIndex] = useState(() => new SearchIndex());
  const [visible] = useState(() => new VisibleRows(searchIndex));
  // Stops the sliced work under way: the pairing, then the index warming.
  const stopSlices = useRef(() => {});
  useEffect(() => () => stopSlices.current(), []);

  useEffect(() => {
    if (loadStarted.current) return;
    loadStarted.current = true;
    // Without a complete build the desktop may hold a half-run's e-mails next to an older
    // run's classifications; nothing from it is shown.
    if (!buildComplete) {
      setLoadError(LOAD_FAILED);
      setLoading(false);
      return;
    }
    Promise.all([desktopCommands.getDedupedEmails(), desktopCommands.getEmailClassifications()])
      .then(([emails, classifications]) => {
        if (!mounted.current) return;
        stopSlices.current = pairRowsInSlices(emails, classifications, (paired) => {
          setRows(paired);
          setLoading(false);
          stopSlices.current = searchIndex.warm(paired);
        });
      })
      .catch((e) => {
        if (!mounted.current) return;
        setLoadError(e instanceof Error ? e.message : LOAD_FAILED);
        setLoading(false);
      });
  }, [buildComplete]);

  const deferredSearch = useDeferredValue(search);
  const deferredTab = useDeferredValue(tab);
  const kept = useMemo(() => visible.get(rows, deferredTab, deferredSearch), [rows, deferredTab, deferredSearch, visible]);
  const count = useMemo(() => counters(rows), [rows]);

  const toggleIncluded = useCallback((id: string) => {
    setRows((all) => all.map((r) => (r.id === id ? { ...r, included: !r.included } : r)));
  }, []);
  const edit = useCallback((id: string, change: Partial<ReviewRow>) => {
    setRows((all) => all.map((r) => (r.id === id ? { ...r, ...change } : r)));
  }, []);

  return {
    loading,
    loadError,
    rows,
    count,
    search,
    tab,
    page,
    pages: pageCount(kept.length),
    shown: pageRows(kept, page),
    setSearch(text) {
      setSearchText(text);
      setPage(0);
    },
    setTab(value) {
      setTabValue(value);
      setPage(0);
    },
    setPage,
    toggleIncluded,
    edit,
    selectWork() {
      setRows((all) => all.map((r) => ({ ...r, included: r.classification === 'work' })));
    },
    selectAll(included) {
      setRows((all) => all.map((r) => ({ ...r, included })));
    },
  };
}
